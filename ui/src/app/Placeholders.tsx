// Plain stand-ins for the views that later work supplies. They say what is missing and do nothing
// else: no view pretends to work before it exists.

import type { ReactNode } from 'react';
import { Button } from '../components/Button';

function Placeholder({ title, children }: { title: ReactNode; children?: ReactNode }) {
  return (
    <div className="placeholder">
      <h1 className="placeholder__title">{title}</h1>
      {children}
    </div>
  );
}

/** A mode of the job tab whose view does not exist yet. */
export function JobModePlaceholder({ title }: { title: string }) {
  return (
    <Placeholder title={title}>
      <p className="caption">The {title.toLowerCase()} view isn’t available in this build yet.</p>
    </Placeholder>
  );
}

export function OverlayPlaceholder({ title, onClose }: { title: string; onClose: () => void }) {
  return (
    <section className="overlay" aria-label={title}>
      <div className="vusk-page-head">
        <h1>{title}</h1>
        <Button variant="ghost" icon="close" onClick={onClose}>
          Close
        </Button>
      </div>
      <p className="caption">{title} isn’t available in this build yet.</p>
    </section>
  );
}
