import { useEffect, useId, useRef } from 'react';
import type { ReactNode } from 'react';
import { Button } from './Button';
import { useViewActive } from './ViewActive';

export interface ModalDialogProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  description?: ReactNode;
  compact?: boolean;
  children?: ReactNode;
}

/**
 * A modal on the web view's native dialog element. It shows while `open` and its tab's ViewActive
 * flag are both true, and hides (keeping its state) while either is false. It never closes by
 * itself: Escape and a click on the backdrop call `onClose`, and the owner decides.
 */
export function ModalDialog({ open, onClose, title, description, compact = false, children }: ModalDialogProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const viewActive = useViewActive();
  const shown = open && viewActive;
  const instance = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const titleId = `vusk-dialog-title-${instance}`;
  const descriptionId = `vusk-dialog-description-${instance}`;
  const closeRef = useRef(onClose);
  useEffect(() => {
    closeRef.current = onClose;
  });

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    if (shown && !dialog.open) dialog.showModal();
    else if (!shown && dialog.open) dialog.close();
  }, [shown]);

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    // Escape is taken on keydown so the web view never turns repeated presses into a forced close;
    // 'cancel' still covers close requests that come another way.
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      event.preventDefault();
      closeRef.current();
    };
    const onCancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    dialog.addEventListener('keydown', onKeyDown);
    dialog.addEventListener('cancel', onCancel);
    return () => {
      dialog.removeEventListener('keydown', onKeyDown);
      dialog.removeEventListener('cancel', onCancel);
    };
  }, []);

  if (!open) return null;
  return (
    <dialog
      ref={ref}
      className={compact ? 'vusk-dialog vusk-dialog--compact' : 'vusk-dialog'}
      aria-labelledby={titleId}
      aria-describedby={description ? descriptionId : undefined}
      onClick={(event) => {
        if (event.target === ref.current) onClose();
      }}
    >
      <div className="vusk-dialog__surface">
        <div className="vusk-dialog__head">
          <h2 id={titleId}>{title}</h2>
          {description && (
            <p id={descriptionId} className="vusk-dialog__description">
              {description}
            </p>
          )}
          <Button variant="icon" size="small" icon="close" aria-label="Close dialog" onClick={onClose} />
        </div>
        <div className="vusk-dialog__body">{children}</div>
      </div>
    </dialog>
  );
}
