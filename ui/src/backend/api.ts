// BackendApi: the interface's one object of back-end calls, event subscriptions, folder picker,
// drag and drop and local-file image addresses. Views receive it as their `backend` property and
// never talk to the shell's bridge themselves. Errors reach the caller as the back end's own text.

import type { UnlistenFn, VuskShell } from '../shell/types';
import type * as T from './types';

type Args = Record<string, unknown>;

/** The back end's answer from a command that this build does not have yet. */
export const NOT_BUILT = 'This isn\'t available in this build yet.';

/** Whether an error from a call is the not-built answer, so a view can say so instead of guessing a cause. */
export function isNotBuilt(error: unknown): boolean {
  return error === NOT_BUILT;
}

/** Leaves out arguments that the caller left undefined; an explicit null is sent as null. */
function definedArgs(args: Args): Args {
  const out: Args = {};
  for (const [key, value] of Object.entries(args)) if (value !== undefined) out[key] = value;
  return out;
}

export function createBackend(shell: VuskShell) {
  const call = <R>(cmd: string, args: Args = {}): Promise<R> =>
    shell.core.invoke(cmd, definedArgs(args)) as Promise<R>;
  const on = <P>(event: string, handler: (payload: P) => void): Promise<UnlistenFn> =>
    shell.event.listen(event, (payload) => handler(payload as P));

  return {
    // Account and galleries
    getAccount: () => call<T.Account | null>('get_account'),
    refreshGalleries: () => call<T.Account>('refresh_galleries'),
    signIn: (email: string, password: string, workspaceId: string | null) =>
      call<T.SignInResult>('sign_in', { email, password, workspaceId }),
    openAccountPage: (page: string) => call<null>('open_account_page', { page }),
    startBrowserSignIn: () => call<T.BrowserSignIn>('start_browser_sign_in'),
    reopenBrowserSignIn: (userCode: string) => call<null>('reopen_browser_sign_in', { userCode }),
    pollBrowserSignIn: (deviceCode: string) => call<T.Account | null>('poll_browser_sign_in', { deviceCode }),
    disconnect: () => call<null>('disconnect'),
    createGallery: (title: string) => call<T.CreateGalleryResult>('create_gallery', { title }),
    openPlanPage: () => call<null>('open_plan_page'),
    listCollections: (galleryId: string) => call<T.CollectionList>('list_collections', { galleryId }),
    createCollection: (galleryId: string, name: string) =>
      call<T.Collection>('create_collection', { galleryId, name }),
    galleryShare: (galleryId: string) => call<T.GalleryShare>('gallery_share', { galleryId }),
    openGallery: (galleryId: string) => call<null>('open_gallery', { galleryId }),
    openStudioPage: (url: string) => call<null>('open_studio_page', { url }),

    // Sources, drives and speed
    speedTest: () => call<T.SpeedResult>('speed_test'),
    uploadProbe: () => call<number>('upload_probe'),
    driveSpeed: (path: string) => call<number>('drive_speed', { path }),
    sourceSpeed: (path: string) => call<number>('source_speed', { path }),
    listCards: () => call<T.Card[]>('list_cards'),
    scanSource: (path: string, filters?: T.Filters | null) =>
      call<T.ScanSummary>('scan_source', { path, filters: filters ?? null }),
    sourceEvents: (path: string, gapSecs?: number | null) =>
      call<T.SourceEvents>('source_events', { path, gapSecs: gapSecs ?? null }),
    sourceThumb: (source: string, relPath: string) => call<string>('source_thumb', { source, relPath }),
    warmSource: (path: string | null) => call<null>('warm_source', { path }),
    driveInfo: (path: string) => call<T.DriveInfo>('drive_info', { path }),
    ejectVolume: (path: string) => call<null>('eject_volume', { path }),
    isFolder: (path: string) => call<boolean>('is_folder', { path }),

    // Cloud drives
    cloudConnections: () => call<T.CloudConnection[]>('cloud_connections'),
    cloudConnect: (provider: T.CloudProvider) => call<T.CloudConnection>('cloud_connect', { provider }),
    cloudCancelConnect: () => call<null>('cloud_cancel_connect'),
    cloudDisconnect: (provider: T.CloudProvider) => call<null>('cloud_disconnect', { provider }),
    cloudFolders: (provider: T.CloudProvider, parentId: string | null) =>
      call<T.CloudFolder[]>('cloud_folders', { provider, parentId }),
    cloudCreateFolder: (provider: T.CloudProvider, parentId: string | null, name: string) =>
      call<T.CloudFolder>('cloud_create_folder', { provider, parentId, name }),

    // Jobs
    planJobFolder: (query: T.FolderQuery) => call<T.FolderPlan>('plan_job_folder', { query }),
    startJob: (request: T.StartJob) => call<string>('start_job', { request }),
    getSnapshot: (jobId: string) => call<T.Snapshot>('get_snapshot', { jobId }),
    unfinishedJobs: () => call<T.JobSummary[]>('unfinished_jobs'),
    jobHistory: () => call<T.JobHistoryEntry[]>('job_history'),
    hideJob: (jobId: string) => call<null>('hide_job', { jobId }),
    runningJobs: () => call<string[]>('running_job_ids'),
    busySource: (source: string) => call<T.BusyJob | null>('busy_source', { source }),
    discardJob: (jobId: string) => call<null>('discard_job', { jobId }),
    resumeJob: (jobId: string) => call<null>('resume_job', { jobId }),
    pauseJob: (jobId: string) => call<null>('pause_job', { jobId }),
    stopJob: (jobId: string) => call<null>('stop_job', { jobId }),
    retryFailed: (jobId: string) => call<null>('retry_failed', { jobId }),

    // Review, cull and hand-off
    reviewItems: (jobId: string) => call<T.ReviewItem[]>('review_items', { jobId }),
    editPhoto: (jobId: string, fileId: number, rotate: number, straighten: number) =>
      call<T.ReviewItem>('edit_photo', { jobId, fileId, rotate, straighten }),
    approvePhotos: (jobId: string, fileIds: number[]) => call<null>('approve_photos', { jobId, fileIds }),
    suggestLevel: (jobId: string, fileIds: number[]) =>
      call<T.LevelSuggestion[]>('suggest_level', { jobId, fileIds }),
    cullView: (jobId: string) => call<T.CullView>('cull_view', { jobId }),
    setCullState: (jobId: string, fileId: number, state: T.CullState | null) =>
      call<T.CullView>('set_cull_state', { jobId, fileId, state }),
    cullLargePreview: (jobId: string, fileId: number, edge: number) =>
      call<string>('cull_large_preview', { jobId, fileId, edge }),
    setCullRotate: (jobId: string, fileId: number, rotate: number) =>
      call<T.CullView>('set_cull_rotate', { jobId, fileId, rotate }),
    cullHandoff: (jobId: string) => call<T.HandoffStatus>('cull_handoff', { jobId }),
    sortCull: (jobId: string) => call<T.HandoffStatus>('sort_cull', { jobId }),
    sendToLightroom: (jobId: string) => call<T.HandoffStatus>('send_to_lightroom', { jobId }),
    copySelects: (jobId: string) => call<T.HandoffStatus>('copy_selects', { jobId }),
    cullDefault: () => call<boolean>('cull_default'),
    setCullDefault: (enabled: boolean) => call<null>('set_cull_default', { enabled }),

    // Photo search
    searchStatus: () => call<T.SearchStatus>('search_status'),
    searchDownloadModel: () => call<null>('search_download_model'),
    searchAddFolder: (path: string) => call<T.SearchStatus>('search_add_folder', { path }),
    searchRemoveFolder: (id: number) => call<T.SearchStatus>('search_remove_folder', { id }),
    searchReindex: () => call<null>('search_reindex'),
    searchCancel: () => call<null>('search_cancel'),
    searchPhotos: (query: string) => call<T.SearchHit[]>('search_photos', { query }),
    searchSelects: (query: string) => call<T.SearchHit[]>('search_selects', { query }),
    searchJobSelects: (jobId: string, query: string) => call<number[]>('search_job_selects', { jobId, query }),
    searchOpen: (id: number) => call<null>('search_open', { id }),
    searchReveal: (id: number) => call<null>('search_reveal', { id }),

    // Application, updates and reports
    appInfo: () => call<T.AppInfo>('app_info'),
    setAutoUpdate: (enabled: boolean) => call<null>('set_auto_update', { enabled }),
    peopleSettings: () => call<T.PeopleSettings>('people_settings'),
    setPeopleSettings: (settings: T.PeopleSettings) => call<null>('set_people_settings', { settings }),
    updateStatus: () => call<T.UpdateStatus>('update_status'),
    checkForUpdates: () => call<T.UpdateStatus>('check_for_updates'),
    downloadUpdate: () => call<T.UpdateStatus>('download_update'),
    installUpdate: () => call<null>('install_update'),
    reportDiagnostics: (includeSystem: boolean, includeErrors: boolean) =>
      call<string>('report_diagnostics', { includeSystem, includeErrors }),
    sendReport: (kind: 'bug' | 'feedback', subject: string, body: string) =>
      call<null>('send_report', { kind, subject, body }),

    // Events
    onProgress: (handler: (snapshot: T.Snapshot) => void) => on<T.Snapshot>('job-progress', handler),
    onJobError: (handler: (jobId: string, message: string) => void) =>
      on<{ jobId: string; message: string }>('job-error', (p) => handler(p.jobId, p.message)),
    onCardsChanged: (handler: (cards: T.Card[]) => void) => on<T.Card[]>('cards-changed', handler),
    onScanProgress: (handler: (progress: T.ScanProgress) => void) => on<T.ScanProgress>('scan-progress', handler),
    onCullProgress: (handler: (jobId: string) => void) =>
      on<{ jobId: string }>('cull-progress', (p) => handler(p.jobId)),
    onSearchStatus: (handler: (status: T.SearchStatus) => void) => on<T.SearchStatus>('search-status', handler),
    onUpdateStatus: (handler: (status: T.UpdateStatus) => void) => on<T.UpdateStatus>('update-status', handler),

    // Folder picker: the chosen folder, or null when the user cancels.
    pickFolder: async (title: string): Promise<string | null> => {
      const chosen = await shell.dialog.open({ directory: true, multiple: false, title });
      return typeof chosen === 'string' ? chosen : null;
    },

    // Files dragged over the window, reduced to over / leave / drop with the dropped paths.
    onDragDrop: (handler: (event: T.DragDrop) => void): Promise<UnlistenFn> =>
      shell.webview.onDragDropEvent((event) => {
        if (event.type === 'drop') handler({ type: 'drop', paths: event.paths });
        else if (event.type === 'leave') handler({ type: 'leave' });
        else handler({ type: 'over' });
      }),

    // The shell's local-file address of a preview; the tag defeats the web view's image cache.
    previewSrc: (path: string, version?: string): string => {
      const src = shell.core.convertFileSrc(path);
      return version === undefined ? src : `${src}?v=${encodeURIComponent(version)}`;
    },
  };
}

export type BackendApi = ReturnType<typeof createBackend>;

/** Reveals a folder in the file manager, for the one view link that asks the opener directly. */
export async function revealInFolder(path: string): Promise<void> {
  const shell = window.__VUSK_SHELL__;
  if (!shell) throw 'VuskVedeve must run inside the desktop app.';
  await shell.opener.revealItemInDir(path);
}
