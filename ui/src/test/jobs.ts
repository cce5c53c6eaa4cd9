// Richer job snapshots for the job tab's tests: the plain snapshot with any part replaced.

import type { Counts, DestinationView, HandoffStatus, Snapshot } from '../backend/types';
import { snapshot } from './snapshots';

export function destination(idx: number, path: string, figures: Partial<DestinationView> = {}): DestinationView {
  return { idx, path, role: 'full', verified: 0, failed: 0, total: 10, bytesLeft: 0, bytesPerSec: 0, ...figures };
}

type JobShape = Partial<Omit<Snapshot, 'counts' | 'originals'>> & {
  counts?: Partial<Counts>;
  originals?: Partial<Snapshot['originals']>;
};

export function jobSnapshot(shape: JobShape = {}): Snapshot {
  const base = snapshot({ jobId: shape.jobId ?? 'job-1' });
  const { counts, originals, ...rest } = shape;
  return {
    ...base,
    folderName: 'Smith Wedding',
    ...rest,
    counts: { ...base.counts, ...counts },
    originals: { ...base.originals, ...originals },
  };
}

export function handoff(shape: Partial<HandoffStatus> = {}): HandoffStatus {
  return {
    state: 'sorted',
    selects: { path: '/media/anna/SSD/Job/Selects', photos: 12 },
    others: { path: '/media/anna/SSD/Job/Others', photos: 30 },
    notSorted: 0,
    problems: [],
    sentAt: null,
    selectFirst: false,
    copyRequested: false,
    copy: null,
    ...shape,
  };
}
