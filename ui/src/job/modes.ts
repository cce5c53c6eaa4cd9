// The views of the job tab's approve and cull modes. A mode whose view does not exist yet shows a
// plain placeholder; a view replaces its placeholder here and receives the same properties.

import type { BackendApi } from '../backend/api';
import type { Snapshot } from '../backend/types';
import type { HandoffTracker } from './handoffTracker';

export interface ApproveViewProps {
  backend: BackendApi;
  jobId: string;
  /** Previews made so far: the approve view reads its list again as this grows. */
  readyCount: number;
}

export interface CullViewProps {
  backend: BackendApi;
  jobId: string;
  snapshot: Snapshot;
  cullTick: number;
  handoff: HandoffTracker;
  setError: (error: string) => void;
}

export { ApproveView } from '../approve/ApproveView';
export { CullView } from '../cull/CullView';
