import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import { useSubscription } from '../backend/subscribe';
import type { Account, Snapshot, UpdateStatus } from '../backend/types';
import { ViewActiveContext } from '../components/ViewActive';
import { JobTabs } from './JobTabs';
import { UpdateBanner } from './UpdateBanner';
import { WindowHeader } from './WindowHeader';
import type { Overlay } from './WindowHeader';
import { HistoryView, JobView, NewJobView, SearchView, SettingsView, SignInView } from './views';

type Mode = 'loading' | 'signin' | 'ready';

/** The root of the interface: sign-in page or working window with its tabs, overlays and header. */
export function App({ backend }: { backend: BackendApi }) {
  const [account, setAccount] = useState<Account | null>(null);
  const [mode, setMode] = useState<Mode>('loading');
  const [startError, setStartError] = useState<string | null>(null);
  const [openJobs, setOpenJobs] = useState<string[]>([]);
  const [currentTab, setCurrentTab] = useState<string>('new');
  const [snapshots, setSnapshots] = useState<Record<string, Snapshot>>({});
  const [newJobKey, setNewJobKey] = useState(0);
  const [overlay, setOverlayState] = useState<Overlay | null>(null);
  const [historySearch, setHistorySearch] = useState(false);
  const [updateState, setUpdateState] = useState<UpdateStatus>({ state: 'idle' });
  const refreshedJobs = useRef(new Set<string>());
  // "job-progress" events seen per job: a "get_snapshot" answer is dropped when one arrived while
  // it was on its way, since it may hold an older state than the event's.
  const progressSeen = useRef(new Map<string, number>());

  // The history search is reset whenever the history overlay is not the open one.
  const setOverlay = useCallback((next: Overlay | null) => {
    setOverlayState(next);
    if (next !== 'history') setHistorySearch(false);
  }, []);

  useEffect(() => {
    let live = true;
    setStartError(null);
    backend.getAccount().then(
      (loaded) => {
        if (!live) return;
        if (loaded) {
          setAccount(loaded);
          setMode('ready');
        } else {
          setMode('signin');
        }
      },
      (err) => {
        if (!live) return;
        setStartError(String(err));
        setMode('signin');
      },
    );
    return () => {
      live = false;
    };
  }, [backend]);

  useEffect(() => {
    let live = true;
    backend.updateStatus().then(
      (status) => {
        if (live) setUpdateState(status);
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [backend]);

  useSubscription(backend.onUpdateStatus, (status: UpdateStatus) => setUpdateState(status));
  useSubscription(backend.onProgress, (snapshot: Snapshot) => {
    const seen = progressSeen.current;
    seen.set(snapshot.jobId, (seen.get(snapshot.jobId) ?? 0) + 1);
    setSnapshots((all) => ({ ...all, [snapshot.jobId]: snapshot }));
  });

  const openJob = useCallback(
    (jobId: string, select: boolean) => {
      setOpenJobs((jobs) => (jobs.includes(jobId) ? jobs : [...jobs, jobId]));
      if (select) setCurrentTab(jobId);
      const seenAtCall = progressSeen.current.get(jobId) ?? 0;
      backend.getSnapshot(jobId).then(
        (snapshot) => {
          if ((progressSeen.current.get(jobId) ?? 0) !== seenAtCall) return;
          setSnapshots((all) => ({ ...all, [jobId]: snapshot }));
        },
        () => {},
      );
    },
    [backend],
  );

  // Running jobs come back as tabs each time the working window appears.
  useEffect(() => {
    if (mode !== 'ready') return;
    let live = true;
    backend.runningJobs().then(
      (ids) => {
        if (live) ids.forEach((id) => openJob(id, false));
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [mode, backend, openJob]);

  // Each end of a run refreshes the account's galleries once.
  useEffect(() => {
    for (const snapshot of Object.values(snapshots)) {
      if (snapshot.running) {
        refreshedJobs.current.delete(snapshot.jobId);
      } else if (
        (snapshot.status === 'complete' || snapshot.status === 'attention') &&
        !refreshedJobs.current.has(snapshot.jobId)
      ) {
        refreshedJobs.current.add(snapshot.jobId);
        backend.refreshGalleries().then(setAccount, () => {});
      }
    }
  }, [snapshots, backend]);

  const activeSnapshots = useMemo(
    () => openJobs.map((id) => snapshots[id]).filter((s): s is Snapshot => s !== undefined && s.running),
    [openJobs, snapshots],
  );
  const jobActive = activeSnapshots.length > 0;
  const liveUploadRate = useMemo(() => {
    const uploading = activeSnapshots.filter((s) => s.uploadsEnabled && !s.offline);
    return uploading.length === 0 ? null : uploading.reduce((sum, s) => sum + s.uploadBytesPerSec, 0);
  }, [activeSnapshots]);
  const busySources = useMemo(
    () => activeSnapshots.map((s) => s.source).filter((source) => source !== ''),
    [activeSnapshots],
  );

  const toggleOverlay = (which: Overlay) => setOverlay(overlay === which ? null : which);
  const onSearchButton = () => {
    if (overlay === 'history') setHistorySearch(!historySearch);
    else toggleOverlay('search');
  };
  const closeOverlay = () => setOverlay(null);

  const closeJob = useCallback((jobId: string) => {
    setOpenJobs((jobs) => jobs.filter((id) => id !== jobId));
    setSnapshots((all) => {
      const rest = { ...all };
      delete rest[jobId];
      return rest;
    });
    setCurrentTab((tab) => (tab === jobId ? 'new' : tab));
  }, []);

  const onStarted = (jobId: string) => {
    openJob(jobId, true);
    setNewJobKey((key) => key + 1);
  };

  const signOut = async () => {
    try {
      await backend.disconnect();
    } catch {
      return;
    }
    setAccount(null);
    setOverlay(null);
    setOpenJobs([]);
    setSnapshots({});
    setCurrentTab('new');
    setMode('signin');
  };

  const onSignedIn = (signedIn: Account) => {
    setAccount(signedIn);
    setMode('ready');
  };

  const showBanner = updateState.state === 'ready' && overlay !== 'settings' && mode !== 'signin';
  const mainHidden =
    overlay === 'settings' || (overlay === 'search' && mode !== 'signin') || (overlay === 'history' && mode === 'ready');
  const noOverlay = overlay === null;

  return (
    <div className="app">
      {mode !== 'signin' && (
        <WindowHeader
          backend={backend}
          account={account}
          overlay={overlay}
          historySearch={historySearch}
          updateReady={updateState.state === 'ready'}
          jobActive={jobActive}
          liveUploadRate={liveUploadRate}
          onToggleOverlay={toggleOverlay}
          onSearch={onSearchButton}
          onSignOut={signOut}
        />
      )}
      {showBanner && updateState.state === 'ready' && (
        <UpdateBanner
          backend={backend}
          version={updateState.version}
          jobActive={jobActive}
          onDetails={() => setOverlay('settings')}
        />
      )}
      {overlay === 'settings' && (
        <SettingsView backend={backend} account={account} update={updateState} jobActive={jobActive} onClose={closeOverlay} />
      )}
      {overlay === 'search' && mode !== 'signin' && <SearchView backend={backend} onClose={closeOverlay} />}
      {overlay === 'history' && mode === 'ready' && (
        <HistoryView
          backend={backend}
          searching={historySearch}
          onCloseSearch={() => setHistorySearch(false)}
          onOpen={(jobId) => {
            openJob(jobId, true);
            setOverlay(null);
          }}
          onClose={closeOverlay}
        />
      )}
      <main className="app-main" hidden={mainHidden}>
        {mode === 'loading' && <p className="loading">Loading…</p>}
        {mode === 'signin' && <SignInView backend={backend} initialError={startError} onSignedIn={onSignedIn} />}
        {mode === 'ready' && account && (
          <>
            {openJobs.length > 0 && (
              <JobTabs
                openJobs={openJobs}
                snapshots={snapshots}
                currentTab={currentTab}
                onSelect={setCurrentTab}
                onClose={closeJob}
              />
            )}
            <section className="tab-view" hidden={currentTab !== 'new'} data-tab="new">
              <ViewActiveContext.Provider value={currentTab === 'new' && noOverlay}>
                <NewJobView
                  key={newJobKey}
                  backend={backend}
                  account={account}
                  onAccount={setAccount}
                  onStarted={onStarted}
                  busySources={busySources}
                  jobsOpen={openJobs.length}
                  settingsOpen={overlay === 'settings'}
                />
              </ViewActiveContext.Provider>
            </section>
            {openJobs.map((jobId) => (
              <JobTab
                key={jobId}
                backend={backend}
                jobId={jobId}
                current={currentTab === jobId}
                active={currentTab === jobId && noOverlay}
                onCloseJob={closeJob}
              />
            ))}
          </>
        )}
      </main>
    </div>
  );
}

interface JobTabProps {
  backend: BackendApi;
  jobId: string;
  current: boolean;
  active: boolean;
  onCloseJob: (jobId: string) => void;
}

/**
 * One job's tab content. Progress events arrive several times a second per running job and the
 * frame re-renders on each; with stable properties here the other jobs' views stay as they are.
 */
const JobTab = memo(function JobTab({ backend, jobId, current, active, onCloseJob }: JobTabProps) {
  const onClose = useCallback(() => onCloseJob(jobId), [onCloseJob, jobId]);
  return (
    <section className="tab-view" hidden={!current} data-tab={jobId}>
      <ViewActiveContext.Provider value={active}>
        <JobView backend={backend} jobId={jobId} onClose={onClose} />
      </ViewActiveContext.Provider>
    </section>
  );
});
