// Figures and labels of the job view, derived from one progress snapshot. Pure functions, so the
// view, its cards and its tests all read the same numbers.

import type { Attention, DestinationView, JobStatus, Snapshot, VideoItem } from '../backend/types';
import type { Tone } from '../app/progress';
import { formatBytes, formatTimeLeft } from '../lib/format';
import { entryPaidPlan } from '../lib/plans';

export const STATUS_LABELS: Record<JobStatus, string> = {
  running: 'Running',
  paused: 'Paused',
  stopped: 'Stopped',
  complete: 'Complete',
  attention: 'Needs attention',
  discarded: 'Discarded',
  queued: 'Queued',
};

const STAGE_LABELS: Record<Exclude<Attention['stage'], 'plan'>, string> = {
  backup: 'Backup',
  preview: 'Preview',
  upload: 'Upload',
  video: 'Video',
  unsupported: 'Skipped',
  originals: 'Originals',
};

/** The tag of a problem row; a plan hold names the plan that lifts it. */
export function stageLabel(stage: Attention['stage']): string {
  return stage === 'plan' ? entryPaidPlan : STAGE_LABELS[stage];
}

export const VIDEO_LABELS: Record<VideoItem['status'], string> = {
  pending: 'Waiting',
  uploading: 'Uploading',
  processing: 'Processing in VuskFolio',
  ready: 'In the gallery',
  failed: 'Failed',
};

export interface JobFigures {
  photos: number;
  hasDestinations: boolean;
  /** The share of the first destination that is verified: how far previews can have got. */
  firstShare: number;
  previewsBehind: number;
  uploadsWaiting: number;
  previewsLagging: boolean;
  uploadsLagging: boolean;
  failedCopies: number;
  held: number;
  publishHeldLabel: string;
  showShare: boolean;
  statusTone: Tone;
}

export function jobFigures(snapshot: Snapshot): JobFigures {
  const { counts, destinations, running } = snapshot;
  const photos = counts.photos;
  const first = destinations[0];
  const firstShare = first === undefined ? 1 : first.total === 0 ? 0 : first.verified / first.total;
  const previewsBehind =
    photos > 0 ? Math.round(firstShare * photos) - counts.previewsDone - counts.previewsFailed : 0;
  const uploadsWaiting = counts.previewsDone - counts.uploadsDone - counts.uploadsFailed;
  // Only one lag shows at a time, previews first: uploads cannot outrun the previews they send.
  const previewsLagging = running && previewsBehind > 2 && previewsBehind >= uploadsWaiting;
  const uploadsLagging = running && uploadsWaiting > 2 && !previewsLagging;
  return {
    photos,
    hasDestinations: destinations.length > 0,
    firstShare,
    previewsBehind,
    uploadsWaiting,
    previewsLagging,
    uploadsLagging,
    failedCopies: destinations.filter((d) => d.role === 'full').reduce((sum, d) => sum + d.failed, 0),
    held: counts.planHeld + counts.videosHeld,
    publishHeldLabel: publishHeldLabel(counts.planHeld, counts.videosHeld),
    showShare: snapshot.uploadsEnabled && (counts.uploadsDone > 0 || counts.videosReady > 0),
    statusTone: statusTone(snapshot.status),
  };
}

export function publishHeldLabel(planHeld: number, videosHeld: number): string {
  if (planHeld > 0 && videosHeld > 0) return 'Publish held photos and videos';
  if (videosHeld > 0) return 'Publish held videos';
  return 'Publish held RAW photos';
}

export function statusTone(status: JobStatus): Tone {
  if (status === 'complete') return 'success';
  if (status === 'attention') return 'danger';
  if (status === 'running') return 'accent';
  return 'neutral';
}

/** How long a full destination still needs, shown only while the job actively copies to it. */
export function destinationNote(destination: DestinationView, active: boolean): string | null {
  if (!active || destination.verified >= destination.total || destination.bytesLeft <= 0) return null;
  if (destination.bytesPerSec < 1) return 'Measuring speed…';
  const left = formatTimeLeft(destination.bytesLeft / destination.bytesPerSec);
  return `${left} left · ${formatBytes(destination.bytesLeft)} to go`;
}

/** A progress bar's filled share in percent: 0 for an empty total, never above 100. */
export function percentOf(value: number, total: number): number {
  return total > 0 ? Math.min(100, (value / total) * 100) : 0;
}
