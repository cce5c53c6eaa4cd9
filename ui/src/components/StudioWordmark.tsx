/**
 * The gallery service's name, drawn as its wordmark. It is an image to assistive technology, read
 * as "VuskFolio", so a heading that holds it keeps its plain-text name.
 */
export function StudioWordmark({ inline = false }: { inline?: boolean }) {
  return (
    <span
      className={inline ? 'studio-wordmark studio-wordmark--inline' : 'studio-wordmark'}
      role="img"
      aria-label="VuskFolio"
    />
  );
}
