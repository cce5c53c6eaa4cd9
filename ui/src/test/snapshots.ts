import type { Snapshot } from '../backend/types';

interface Shape {
  jobId?: string;
  status?: Snapshot['status'];
  running?: boolean;
  paused?: boolean;
  offline?: boolean;
  uploadsEnabled?: boolean;
  verified?: number;
  total?: number;
  uploadsDone?: number;
  photos?: number;
  uploadBytesPerSec?: number;
  galleryTitle?: string;
  sourceLabel?: string;
  source?: string;
}

/** A job-progress document with the given figures and plain values elsewhere. */
export function snapshot(shape: Shape = {}): Snapshot {
  return {
    jobId: shape.jobId ?? 'job-1',
    status: shape.status ?? 'running',
    running: shape.running ?? false,
    paused: shape.paused ?? false,
    offline: shape.offline ?? false,
    galleryId: shape.uploadsEnabled ? 'g1' : '',
    galleryTitle: shape.galleryTitle ?? '',
    uploadsEnabled: shape.uploadsEnabled ?? false,
    review: false,
    cull: false,
    originals: { mode: 'off', total: 0, uploaded: 0, pending: 0, held: 0, failed: 0, message: null },
    source: shape.source ?? '/media/anna/EOS_DIGITAL',
    sourceLabel: shape.sourceLabel ?? 'EOS_DIGITAL',
    folderName: '',
    createdAt: '2024-05-01T10:20:30Z',
    firstVisibleAt: null,
    destinations: [
      { idx: 0, path: '/mnt/backup', role: 'full', verified: shape.verified ?? 0, failed: 0, total: shape.total ?? 10, bytesLeft: 0, bytesPerSec: 0 },
    ],
    counts: {
      totalFiles: shape.total ?? 10, photos: shape.photos ?? 0, previewsDone: 0, previewsFailed: 0, unsupported: 0,
      uploadsDone: shape.uploadsDone ?? 0, uploadsFailed: 0, paired: 0, reviewWaiting: 0, planHeld: 0, videos: 0,
      videosReady: 0, videosProcessing: 0, videosFailed: 0, videosHeld: 0, videoBytes: 0, videoBytesSent: 0, cullDone: 0,
      cullWaiting: 0, cullFailed: 0,
    },
    uploadBytesPerSec: shape.uploadBytesPerSec ?? 0,
    activeSeconds: 0,
    totalBytes: 0,
    backupComplete: false,
    selectFirst: false,
    attention: [],
    attentionTotal: 0,
    recentPreviews: [],
    videos: [],
    videoNotice: null,
    filters: {},
  };
}
