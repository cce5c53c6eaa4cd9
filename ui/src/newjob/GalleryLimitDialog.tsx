// Shown when the gallery service refuses a new gallery for the plan's limit; offers the upgrade.

import { Button } from '../components/Button';
import { ModalDialog } from '../components/ModalDialog';
import { entryPaidPlan } from '../lib/plans';

export interface GalleryLimitDialogProps {
  /** The service's message; the dialog is open while one is set. */
  message: string | null;
  onUpgrade: () => void;
  onClose: () => void;
}

export function GalleryLimitDialog({ message, onUpgrade, onClose }: GalleryLimitDialogProps) {
  return (
    <ModalDialog
      open={message !== null}
      compact
      onClose={onClose}
      title="Gallery limit reached"
      description="Your existing galleries stay online and are not changed."
    >
      <p role="status" className="limit-dialog__message">
        {message}
      </p>
      <div className="dialog-actions">
        <Button onClick={onClose}>Close</Button>
        <Button variant="primary" icon="openInNew" onClick={onUpgrade}>
          Upgrade to {entryPaidPlan}
        </Button>
      </div>
    </ModalDialog>
  );
}
