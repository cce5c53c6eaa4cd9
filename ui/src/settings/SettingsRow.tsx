// One row of a settings panel: an icon, a title with its hint, and what acts on it at the end.

import type { ReactNode } from 'react';
import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';

export function SettingsRow({ icon, iconClass, title, hint, hintClass, live = false, children }: {
  icon: IconName;
  iconClass?: string;
  title: ReactNode;
  hint?: ReactNode;
  hintClass?: string;
  /** The hint is announced politely when it changes. */
  live?: boolean;
  children?: ReactNode;
}) {
  return (
    <div className="settings-row">
      <span className={iconClass ? `settings-row__icon ${iconClass}` : 'settings-row__icon'}>
        <Icon name={icon} />
      </span>
      <span className="settings-row__text">
        <span className="settings-row__title">{title}</span>
        {hint !== undefined && (
          <span className={hintClass ? `caption ${hintClass}` : 'caption'} aria-live={live ? 'polite' : undefined}>
            {hint}
          </span>
        )}
      </span>
      {children}
    </div>
  );
}

export function SettingsPanel({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="vusk-panel settings-panel" aria-label={title}>
      <h2 className="settings-panel__title">{title}</h2>
      {children}
    </section>
  );
}
