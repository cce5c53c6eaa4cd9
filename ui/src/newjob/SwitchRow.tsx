// A settings row of the new-job view: an optional icon (accented while on), a label with its hint,
// and a switch.

import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';

export function SwitchRow({ label, hint, checked, onChange, icon }: { label: string; hint: string; checked: boolean; onChange: (on: boolean) => void; icon?: IconName }) {
  return (
    <label className="switch-row">
      {icon && (
        <span className={checked ? 'switch-row__icon tone-accent' : 'switch-row__icon'}>
          <Icon name={icon} />
        </span>
      )}
      <span className="switch-row__text">
        <span className="switch-row__label">{label}</span>
        <span className="caption">{hint}</span>
      </span>
      <input type="checkbox" role="switch" className="switch-row__input" checked={checked} onChange={(event) => onChange(event.target.checked)} />
    </label>
  );
}
