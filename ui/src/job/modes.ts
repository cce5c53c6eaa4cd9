// The views of the job tab's approve and cull modes. Each is a plain placeholder until its own
// view exists; a view replaces its placeholder here and receives the same properties.

import { createElement } from 'react';
import type { ComponentType } from 'react';
import type { BackendApi } from '../backend/api';
import type { Snapshot } from '../backend/types';
import { JobModePlaceholder } from '../app/Placeholders';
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

export const ApproveView: ComponentType<ApproveViewProps> = () => createElement(JobModePlaceholder, { title: 'Approve' });
export const CullView: ComponentType<CullViewProps> = () => createElement(JobModePlaceholder, { title: 'Cull' });
