// The pieces both drop-down choosers of the publish column share: one entry of the list, and the
// row that names something new.

import { Icon, NamedIcon } from '../components/icons';
import { formatCount } from '../lib/format';

/** One entry: its name, "{n} photos" when the count is known, and a check mark when it is current. */
export function ChooserOption({ name, photoCount, current, onChoose }: {
  name: string;
  photoCount: number | null | undefined;
  current: boolean;
  onChoose: () => void;
}) {
  return (
    <li
      role="option"
      aria-selected={current}
      tabIndex={0}
      className="chooser__option"
      onClick={onChoose}
      onKeyDown={(event) => {
        if (event.key !== 'Enter' && event.key !== ' ') return;
        event.preventDefault();
        onChoose();
      }}
    >
      <span className="chooser__label">{name}</span>
      {typeof photoCount === 'number' && <span className="caption">{formatCount(photoCount)} photos</span>}
      {current && <NamedIcon name="check" />}
    </li>
  );
}

export function ChooserCreate({ label, onCreate }: { label: string; onCreate: () => void }) {
  return (
    <button type="button" className="chooser__create" onClick={onCreate}>
      <Icon name="plus" />
      <span>{label}</span>
    </button>
  );
}
