import type { ButtonHTMLAttributes, ReactNode } from 'react';
import { NamedIcon } from './icons';
import type { NamedIconName } from './icons';

export interface ButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'type'> {
  variant?: 'primary' | 'secondary' | 'ghost' | 'link' | 'icon' | 'destructive';
  size?: 'command' | 'small' | 'toolbar' | 'large';
  icon?: NamedIconName;
  loading?: boolean;
  fullWidth?: boolean;
  type?: 'button' | 'submit';
  children?: ReactNode;
}

export function Button({
  variant = 'secondary',
  size = 'command',
  icon,
  loading = false,
  fullWidth = false,
  className = '',
  type = 'button',
  disabled = false,
  children,
  ...rest
}: ButtonProps) {
  const classes = ['vusk-btn', `vusk-btn--${variant}`, `vusk-btn--${size}`];
  if (loading) classes.push('is-loading');
  if (fullWidth) classes.push('vusk-btn--full');
  if (className) classes.push(className);
  return (
    <button
      {...rest}
      type={type}
      className={classes.join(' ')}
      disabled={disabled || loading}
      aria-busy={loading || undefined}
    >
      {loading ? <NamedIcon name="progressActivity" className="vusk-spin" /> : icon && <NamedIcon name={icon} />}
      {children !== undefined && children !== null && children !== false && <span>{children}</span>}
    </button>
  );
}
