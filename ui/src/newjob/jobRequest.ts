// The pure rules of the new-job view: names, the effective filters, the blocking reasons and the
// one job request it sends. Kept apart from the view so each rule reads on its own.

import type { Filters, FolderPlan, GalleryRef, Rename, ScanProgress, ScanSummary, StartJob } from '../backend/types';
import { writeCloudTarget } from '../lib/cloudTarget';
import type { CloudDestination } from '../lib/cloudTarget';
import { shortPath } from '../lib/format';
import { lacksRoom } from './pickerState';
import type { LocalDestination } from './pickerState';

export type JobMode = 'copy' | 'upload' | 'both';

export interface Source {
  path: string;
  label: string;
}

export const DEFAULT_FILTERS: Required<Filters> = { fileTypes: 'all', events: null, range: null, cameras: null, people: 'all' };

/** The filters a scan and the request use: people only with detection on, file types only when copying. */
export function effectiveFilters(applying: Filters, detection: boolean, copying: boolean): Required<Filters> {
  const record = { ...DEFAULT_FILTERS, ...applying };
  return {
    fileTypes: copying ? record.fileTypes : 'all',
    events: record.events,
    range: record.range,
    cameras: record.cameras,
    people: detection ? record.people : 'all',
  };
}

const two = (n: number) => n.toString().padStart(2, '0');

/**
 * "{date} {label}": the UTC date of the first event's start when events are known (camera clocks
 * count as UTC), else today's local date; the source label without a trailing drive letter such
 * as " (E:)", or "Job" when nothing is left. Empty without a source.
 */
export function defaultJobName(source: Source | null, firstEventStart: number | null, today: Date = new Date()): string {
  if (!source) return '';
  let date: string;
  if (firstEventStart !== null) {
    const at = new Date(firstEventStart * 1000);
    date = `${at.getUTCFullYear().toString().padStart(4, '0')}-${two(at.getUTCMonth() + 1)}-${two(at.getUTCDate())}`;
  } else {
    date = `${today.getFullYear().toString().padStart(4, '0')}-${two(today.getMonth() + 1)}-${two(today.getDate())}`;
  }
  const label = source.label.replace(/\s*\([A-Za-z]:\\?\)$/, '').trim() || 'Job';
  return `${date} ${label}`;
}

/** Two paths overlap when one lies inside the other, or they are the same, in any letter case. */
export function pathsOverlap(a: string, b: string): boolean {
  const norm = (path: string) => `${path.replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase()}/`;
  const [x, y] = [norm(a), norm(b)];
  return x.startsWith(y) || y.startsWith(x);
}

export interface BlockingInputs {
  source: Source | null;
  summary: ScanSummary | null;
  scanning: boolean;
  scanProgress: ScanProgress | null;
  copying: boolean;
  publishing: boolean;
  selectFirst: boolean;
  local: LocalDestination[];
  cloud: CloudDestination[];
  renameError: boolean;
  scannedBytes: number | null;
  gallery: GalleryRef | null;
}

/** The first reason that keeps the job from starting, or null when it may start. */
export function blockingReason(i: BlockingInputs): string | null {
  if (!i.source) return 'Choose a source';
  if (!i.summary) return 'Scanning source…';
  if (i.scanning) {
    const progress = i.scanProgress;
    return progress?.stage === 'people' ? `Looking for faces… ${progress.done} / ${progress.total}` : 'Applying your choices…';
  }
  if (i.summary.files === 0) return 'Nothing on the source matches these choices';
  if (i.copying && i.selectFirst && i.local.length === 0) return 'Add a drive for your selects';
  if (i.copying && i.local.length === 0 && i.cloud.length === 0) return 'Add at least one backup destination';
  if (i.copying && i.renameError) return 'Fix the file name template';
  if (i.copying && !i.selectFirst) {
    const tight = i.local.filter((destination) => lacksRoom(destination, i.scannedBytes));
    if (tight.length > 0) return `Not enough free space on ${tight.map((destination) => shortPath(destination.path)).join(', ')}`;
  }
  if (i.publishing && !i.gallery) return 'Choose a VuskFolio gallery';
  return null;
}

export interface RequestInputs {
  queue: boolean;
  source: Source;
  copying: boolean;
  publishing: boolean;
  selectFirst: boolean;
  local: LocalDestination[];
  cloud: CloudDestination[];
  gallery: GalleryRef | null;
  collectionId: string;
  previewLongEdge: number;
  previewQuality: number;
  split: { on: boolean; raw: string; jpeg: string };
  review: boolean;
  cull: boolean;
  originals: string;
  filters: Required<Filters>;
  jobNumber: string;
  jobName: string;
  cardSubfolder: string;
  rename: Rename | null;
}

/** The "start_job" request, key by key in the order the back end documents. */
export function startRequest(i: RequestInputs): StartJob {
  const cloud = i.copying && !i.selectFirst ? i.cloud : [];
  const cardName = i.cardSubfolder.trim();
  return {
    queue: i.queue,
    source: i.source.path,
    sourceLabel: i.source.label,
    destinations: i.copying ? [...i.local.map((destination) => destination.path), ...cloud.map(writeCloudTarget)] : [],
    destinationRoles: i.copying
      ? i.selectFirst
        ? i.local.map(() => 'selects')
        : [...i.local.map((destination) => destination.role), ...cloud.map(() => 'full')]
      : [],
    gallery:
      i.publishing && i.gallery ? { id: i.gallery.id, title: i.gallery.title, collectionId: i.collectionId === '' ? null : i.collectionId } : null,
    previewLongEdge: i.previewLongEdge,
    previewQuality: i.previewQuality,
    pairMode: 'jpeg',
    splitFolders: i.copying && i.split.on ? { raw: i.split.raw, jpeg: i.split.jpeg } : null,
    review: i.publishing && i.review,
    cull: i.cull,
    originals: i.publishing ? i.originals : 'off',
    filters: i.filters,
    jobNumber: i.jobNumber,
    jobName: i.jobName.trim(),
    cardSubfolders: i.copying && cardName !== '' ? { number: null, name: cardName } : null,
    rename: i.copying ? i.rename : null,
    selectFirst: i.copying && i.selectFirst,
  };
}

/** The job-fields hint under the job number and name. */
export function jobFolderHint(plan: FolderPlan | null, copying: boolean, cardSubfolders: boolean): { text: string; sample: boolean } {
  const cardPart = cardSubfolders && plan?.cardFolder ? ` · this card goes to /${plan.cardFolder}` : null;
  if (plan?.folder) return { text: `Job folder ${plan.folder} · also the name a new gallery starts with${cardPart ?? ''}`, sample: false };
  if (copying) {
    if (cardPart) return { text: `No job folder: files go straight into each backup folder${cardPart}`, sample: false };
    return { text: 'No job folder: files go straight into each backup folder, and a file whose name is already there is saved as ', sample: true };
  }
  return { text: 'Prefills the name of a new gallery.', sample: false };
}
