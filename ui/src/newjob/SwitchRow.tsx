// A settings row: an optional icon (accented while on), a label with its hint, and a switch. The
// switch may be disabled, and may carry a longer accessible name than its label.

import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';

export function SwitchRow({ label, hint, checked, onChange, icon, disabled = false, ariaLabel }: {
  label: string;
  hint: string;
  checked: boolean;
  onChange: (on: boolean) => void;
  icon?: IconName;
  disabled?: boolean;
  ariaLabel?: string;
}) {
  return (
    <label className={disabled ? 'switch-row is-disabled' : 'switch-row'}>
      {icon && (
        <span className={checked ? 'switch-row__icon tone-accent' : 'switch-row__icon'}>
          <Icon name={icon} />
        </span>
      )}
      <span className="switch-row__text">
        <span className="switch-row__label">{label}</span>
        <span className="caption">{hint}</span>
      </span>
      <input
        type="checkbox"
        role="switch"
        className="switch-row__input"
        checked={checked}
        disabled={disabled}
        aria-label={ariaLabel}
        onChange={(event) => onChange(event.target.checked)}
      />
    </label>
  );
}
