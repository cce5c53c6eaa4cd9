// The primary hand-off action of a sorted cull job, in the job head.

import { Button } from '../components/Button';
import { formatCount } from '../lib/format';
import type { HandoffTracker } from './handoffTracker';

export function HandoffButton({ handoff }: { handoff: HandoffTracker }) {
  const { status, busy } = handoff;
  if (!status) return null;
  if (status.selectFirst && !status.copyRequested) {
    const n = status.selects?.photos ?? 0;
    return (
      <Button variant="primary" icon="drive" loading={busy === 'copy'} disabled={n === 0} onClick={handoff.copy}>
        {n === 0 ? 'Pick photos to copy' : `Copy ${formatCount(n)} ${n === 1 ? 'select' : 'selects'}`}
      </Button>
    );
  }
  if (status.selectFirst && status.copy && status.copy.done < status.copy.total) {
    return (
      <Button variant="secondary" loading>
        Copying {formatCount(status.copy.done)} of {formatCount(status.copy.total)}
      </Button>
    );
  }
  return (
    <Button variant="primary" loading={busy === 'send'} onClick={handoff.send}>
      Send Selects to Lightroom
    </Button>
  );
}
