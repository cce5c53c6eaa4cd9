import { NamedIcon } from './icons';
import type { NamedIconName } from './icons';

export interface ViewSwitchOption<V extends string> {
  value: V;
  label: string;
  icon: NamedIconName;
  shortLabel?: string;
  disabled?: boolean;
}

export interface ViewSwitchProps<V extends string> {
  value: V;
  onChange: (value: V) => void;
  options: ViewSwitchOption<V>[];
  ariaLabel: string;
  iconOnly?: boolean;
  fill?: boolean;
}

export function ViewSwitch<V extends string>({ value, onChange, options, ariaLabel, iconOnly = false, fill = false }: ViewSwitchProps<V>) {
  return (
    <div role="group" aria-label={ariaLabel} className={fill ? 'vusk-view-switch vusk-view-switch--fill' : 'vusk-view-switch'}>
      {options.map((option) => (
        <button
          key={option.value}
          type="button"
          className="vusk-view-switch__button"
          aria-pressed={option.value === value}
          aria-label={option.label}
          title={option.label}
          disabled={option.disabled}
          onClick={() => onChange(option.value)}
        >
          <NamedIcon name={option.icon} />
          {!iconOnly && <span>{option.shortLabel ?? option.label}</span>}
        </button>
      ))}
    </div>
  );
}
