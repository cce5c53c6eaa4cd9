import type { ReactNode } from 'react';

/**
 * Slides its content open below the toggle that precedes it. While closed the content stays in
 * place for the slide but is hidden from assistive technology and cannot take the focus.
 */
export function SlideDown({ open, id, className, children }: { open: boolean; id?: string; className?: string; children: ReactNode }) {
  return (
    <div id={id} className={className ? `slide-down ${className}` : 'slide-down'} data-open={open} aria-hidden={!open} inert={!open}>
      <div className="slide-down__inner">{children}</div>
    </div>
  );
}
