// The JSON records that the back end's commands answer and its events carry, as the interface reads them.

export interface GalleryRef {
  id: string;
  title: string;
  photoCount: number;
}

export interface Storage {
  usedBytes: number;
  totalBytes: number;
}

export interface Plan {
  id?: string;
  name: string;
  raw?: boolean;
  video?: boolean;
}

export interface Profile {
  name: string;
  email: string;
  avatar: string | null;
  capabilities: string[];
  plan: Plan | null;
  storage: Storage | null;
}

export interface Account {
  server: string;
  workspace: { id: string; name: string };
  offline: boolean;
  profile: Profile | null;
  plan: Plan | null;
  galleries: GalleryRef[];
  /** The service accepts gallery and collection creation from this application. */
  manage: boolean;
}

export interface Workspace {
  id: string;
  name: string;
}

export interface SignInResult {
  account?: Account | null;
  workspaces?: Workspace[] | null;
}

export interface BrowserSignIn {
  deviceCode: string;
  userCode: string;
  expiresAt: string;
}

export type CreateGalleryResult =
  | { status: 'created'; gallery: GalleryRef }
  | { status: 'limitReached'; message: string; upgradeUrl: string };

export interface Collection {
  id: string;
  name: string;
  photoCount: number;
}

export interface CollectionList {
  collections: Collection[];
  unsortedCount: number;
}

export type GalleryShare =
  // The back end's link form carries no settings page; a service that sends one gets its button.
  | { status: 'link'; url: string; passwordProtected: boolean; expiresAt: string | null; studioUrl?: string }
  | { status: 'off'; studioUrl: string }
  | { status: 'missingScope' };

export interface SpeedResult {
  pingMs: number;
  downloadMbps: number;
  uploadMbps: number;
}

export interface Card {
  path: string;
  label: string;
}

export interface TimeRange {
  from: number;
  to: number;
}

export interface Filters {
  fileTypes?: 'all' | 'raw' | 'jpeg';
  events?: TimeRange[] | null;
  range?: TimeRange | null;
  cameras?: string[] | null;
  people?: 'all' | 'with' | 'without';
}

export interface ScanSummary {
  path: string;
  files: number;
  bytes: number;
  photos: number;
  unsupported: number;
  raw: number;
  jpeg: number;
  images: number;
  other: number;
  unreadable: string[];
  linksOutside: string[];
  pairs: number;
  rawOnly: number;
  video: number;
  videoPublishable: number;
  formats: unknown;
  sourceFiles: number;
  sourceBytes: number;
  undated: number;
  facesUnknown: number;
}

export interface SourceEvent {
  id: number;
  start: number;
  end: number;
  files: number;
  bytes: number;
  photos: number;
  raw: number;
  jpeg: number;
  videos: number;
  undated: number;
  thumbs: string[];
  cameras: string[];
}

export interface SourceEvents {
  events: SourceEvent[];
  cameras: { name: string; files: number }[];
  undated: number;
  undatedFiles: string[];
  gapSecs: number;
}

export interface ScanProgress {
  stage: 'dates' | 'people';
  done: number;
  total: number;
}

export interface DriveInfo {
  free: number;
  total: number;
  label: string | null;
  kind: 'removable' | 'local';
  volume: string | null;
  ejectable: boolean;
}

export type CloudProvider = 'dropbox' | 'box' | 'googleDrive';

export interface CloudConnection {
  provider: CloudProvider;
  name: string;
  available: boolean;
  connected: boolean;
  account: string | null;
  connectedAt: string | null;
}

export interface CloudFolder {
  id: string;
  name: string;
}

export interface CardSubfolders {
  number: number | null;
  name: string | null;
}

export interface FolderQuery {
  destinations: string[];
  jobNumber: string;
  jobName: string;
  cardSubfolders?: CardSubfolders | null;
}

export interface FolderPlan {
  folder: string | null;
  cardFolder: string | null;
  cardNumber: number | null;
}

export type RenamePart =
  | { kind: 'text'; value: string }
  | { kind: 'name' }
  | { kind: 'sequence'; digits: number }
  | { kind: 'date'; format: 'compact' | 'dashed' }
  | { kind: 'original' }
  | { kind: 'number' };

export interface Rename {
  parts: RenamePart[];
  name: string;
  start: number;
}

export interface StartJob {
  source: string;
  sourceLabel: string;
  destinations: string[];
  destinationRoles?: string[];
  gallery?: { id: string; title: string; collectionId?: string | null } | null;
  previewLongEdge: number;
  previewQuality: number;
  pairMode: 'jpeg' | 'raw' | 'both';
  splitFolders?: { raw: string; jpeg: string } | null;
  review?: boolean;
  filters?: Filters;
  jobNumber?: string;
  jobName?: string;
  cardSubfolders?: CardSubfolders | null;
  queue?: boolean;
  cull?: boolean;
  originals?: string;
  rename?: Rename | null;
  selectFirst?: boolean;
}

export type JobStatus = 'running' | 'paused' | 'stopped' | 'queued' | 'complete' | 'attention' | 'discarded';

export interface DestinationView {
  idx: number;
  path: string;
  role: 'full' | 'selects';
  verified: number;
  failed: number;
  total: number;
  bytesLeft: number;
  bytesPerSec: number;
}

export interface Counts {
  totalFiles: number;
  photos: number;
  previewsDone: number;
  previewsFailed: number;
  unsupported: number;
  uploadsDone: number;
  uploadsFailed: number;
  paired: number;
  reviewWaiting: number;
  planHeld: number;
  videos: number;
  videosReady: number;
  videosProcessing: number;
  videosFailed: number;
  videosHeld: number;
  videoBytes: number;
  videoBytesSent: number;
  cullDone: number;
  cullWaiting: number;
  cullFailed: number;
}

export interface OriginalsProgress {
  mode: 'off' | 'full' | 'split' | 'selects';
  total: number;
  uploaded: number;
  pending: number;
  held: number;
  failed: number;
  message: string | null;
}

export interface Attention {
  fileId: number;
  relPath: string;
  stage: 'backup' | 'preview' | 'upload' | 'video' | 'unsupported' | 'plan' | 'originals';
  reason: string;
  destIdx: number | null;
  previewLive: boolean;
  upgradeUrl: string | null;
}

export interface VideoItem {
  fileId: number;
  relPath: string;
  status: 'pending' | 'uploading' | 'processing' | 'ready' | 'failed';
  bytes: number;
  sent: number;
}

/** The progress document of one job: the "job-progress" payload and the answer of "get_snapshot". */
export interface Snapshot {
  jobId: string;
  status: JobStatus;
  running: boolean;
  paused: boolean;
  offline: boolean;
  galleryId: string;
  galleryTitle: string;
  uploadsEnabled: boolean;
  review: boolean;
  cull: boolean;
  originals: OriginalsProgress;
  source: string;
  sourceLabel: string;
  folderName: string;
  createdAt: string;
  firstVisibleAt: string | null;
  destinations: DestinationView[];
  counts: Counts;
  uploadBytesPerSec: number;
  activeSeconds: number;
  totalBytes: number;
  backupComplete: boolean;
  selectFirst: boolean;
  attention: Attention[];
  attentionTotal: number;
  recentPreviews: string[];
  videos: VideoItem[];
  videoNotice: string | null;
  filters: Filters;
}

export interface JobSummary {
  id: string;
  createdAt: string;
  sourceLabel: string;
  galleryTitle: string;
  status: JobStatus;
  jobNumber: string | null;
  jobName: string | null;
}

export interface JobHistoryEntry extends JobSummary {
  galleryId: string;
  files: number;
  destinations: number;
  verified: number;
  published: number;
  failed: number;
}

export interface BusyJob {
  id: string;
  name: string;
}

export interface ReviewItem {
  fileId: number;
  name: string;
  previewPath: string | null;
  basePath: string | null;
  approved: boolean;
  rotate: number;
  straighten: number;
}

export interface LevelSuggestion {
  fileId: number;
  angle: number | null;
}

export type CullState = 'keeper' | 'look' | 'similar' | 'reject';

export interface CullCounts {
  photos: number;
  scored: number;
  keepers: number;
  look: number;
  similar: number;
  reject: number;
  pending: number;
  failed: number;
  judged: number;
  judging: number;
  startedAt: string | null;
  scoredAt: string | null;
  doneAt: string | null;
  judgeOnGpu: boolean;
}

export interface CullStack {
  id: number;
  photoIds: number[];
  bestId: number;
  keeperIds: number[];
}

export interface CullPhoto {
  id: number;
  name: string;
  thumb: string | null;
  capturedAt: number | null;
  camera: string | null;
  state: CullState;
  aiState: CullState;
  overridden: boolean;
  stackId: number | null;
  reasons: ('notChosen' | 'soft' | 'eyes' | 'duplicate')[];
  faces: number;
  score: number;
  moment: string | null;
  why: string | null;
  keepScore: number | null;
  issues: string[];
  peopleCount: number | null;
  judgeStatus: 'done' | 'failed' | 'waiting' | 'none';
  width: number;
  height: number;
  rotate: number;
  lens: string | null;
  focalMm: number | null;
  fNumber: number | null;
  exposure: string | null;
  iso: number | null;
}

/** A model the cull needs, as the back end's model manager knows it; a download tells its bytes. */
export type CullModelState =
  | { state: 'notDownloaded' }
  | { state: 'downloading'; done: number; total: number }
  | { state: 'ready' }
  | { state: 'failed'; message: string };

export interface CullView {
  counts: CullCounts;
  stacks: CullStack[];
  photos: CullPhoto[];
  /** Scoring needs the similarity model; the verdicts need the judge model. */
  models: { similarity: CullModelState; judge: CullModelState };
}

export interface HandoffFolder {
  path: string;
  photos: number;
}

export interface HandoffStatus {
  state: 'waiting' | 'sorted' | 'sent' | 'off';
  selects: HandoffFolder | null;
  others: HandoffFolder | null;
  notSorted: number;
  problems: string[];
  sentAt: string | null;
  selectFirst: boolean;
  copyRequested: boolean;
  copy: { done: number; failed: number; total: number } | null;
}

export type SearchModelState =
  | { state: 'notInstalled'; size: number }
  | { state: 'downloading'; done: number; total: number }
  | { state: 'ready' }
  | { state: 'failed'; message: string };

export type SearchIndexState =
  | { state: 'idle' }
  | { state: 'scanning' }
  | { state: 'indexing'; done: number; total: number; perPhotoMs: number }
  | { state: 'paused'; done: number; total: number }
  | { state: 'failed'; message: string };

export interface SearchFolder {
  id: number;
  path: string;
  photos: number;
  indexed: number;
  failed: number;
}

export interface SearchStatus {
  model: SearchModelState;
  index: SearchIndexState;
  folders: SearchFolder[];
}

export interface SearchHit {
  id: number;
  path: string;
  name: string;
  score: number;
  thumb: string | null;
  thumbVersion: string | null;
  weak: boolean;
  jobId: string | null;
  jobName: string | null;
  moment: string | null;
}

export interface AppInfo {
  version: string;
  build: string;
  os: string;
  updatesConfigured: boolean;
  autoUpdate: boolean;
}

export interface PeopleSettings {
  detection: boolean;
  autoScan: boolean;
}

export type UpdateStatus =
  | { state: 'notConfigured' }
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'upToDate'; checkedAt: string }
  | { state: 'available'; version: string; notes: string | null }
  | { state: 'downloading'; version: string; downloaded: number; total: number | null }
  | { state: 'ready'; version: string }
  | { state: 'failed'; message: string };

/** The reduced drag-and-drop event that views receive. */
export type DragDrop = { type: 'drop'; paths: string[] } | { type: 'leave' } | { type: 'over' };
