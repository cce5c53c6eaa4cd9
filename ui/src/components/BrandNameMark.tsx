/** The two-part product name: "Vusk" strong, "Vedeve" light (regular when set inline in text). */
export function BrandNameMark({ inline = false }: { inline?: boolean }) {
  return (
    <span className={inline ? 'brand-name-mark brand-name-mark--inline' : 'brand-name-mark'}>
      <span className="brand-name-mark__vusk">Vusk</span>
      <span className="brand-name-mark__folio">Vedeve</span>
    </span>
  );
}
