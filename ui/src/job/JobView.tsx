// The content of one job tab: follows the job live through its snapshots and carries its controls
// and its three modes (approve, cull, overview).

import { memo, useCallback, useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import { useSubscription } from '../backend/subscribe';
import type { Snapshot } from '../backend/types';
import type { JobViewProps } from '../app/views';
import { ApproveView, CullView } from './modes';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { ViewSwitch } from '../components/ViewSwitch';
import type { ViewSwitchOption } from '../components/ViewSwitch';
import { formatBytes, formatClock, formatCount, formatDuration, formatRate } from '../lib/format';
import { STATUS_LABELS, jobFigures } from './derive';
import type { JobFigures } from './derive';
import { HandoffButton } from './HandoffButton';
import { HandoffSummary } from './HandoffSummary';
import { useHandoffTracker } from './handoffTracker';
import type { HandoffTracker } from './handoffTracker';
import { JobOverview } from './JobOverview';
import { SharePanel } from './SharePanel';
import './job.css';

export type JobMode = 'approve' | 'cull' | 'overview';

/**
 * Holds the job's latest snapshot. A "get_snapshot" answer is taken only when no "job-progress"
 * for the job arrived while it was on its way: the answer may have been read before that event's
 * state, and taking it would turn a finished job back into a running one with nothing to correct it.
 */
function useJobSnapshot(backend: BackendApi, jobId: string, setError: (error: string) => void) {
  const [snapshot, setSnapshot] = useState<Snapshot | null>(null);
  const [cullTick, setCullTick] = useState(0);
  const progressCount = useRef(0);

  useEffect(() => {
    let live = true;
    setSnapshot(null);
    const seenAtCall = progressCount.current;
    backend.getSnapshot(jobId).then(
      (answer) => {
        if (live && progressCount.current === seenAtCall) setSnapshot(answer);
      },
      (err) => {
        if (live) setError(String(err));
      },
    );
    return () => {
      live = false;
    };
  }, [backend, jobId, setError]);

  useSubscription(backend.onProgress, (next: Snapshot) => {
    if (next.jobId !== jobId) return;
    progressCount.current += 1;
    setSnapshot(next);
  });
  useSubscription(backend.onCullProgress, (id: string) => {
    if (id === jobId) setCullTick((tick) => tick + 1);
  });
  useSubscription(backend.onJobError, (id: string, message: string) => {
    if (id === jobId) setError(message);
  });
  return { snapshot, cullTick };
}

export const JobView = memo(function JobView({ backend, jobId, onClose }: JobViewProps) {
  const [error, setError] = useState<string | null>(null);
  const { snapshot, cullTick } = useJobSnapshot(backend, jobId, setError);
  // Null until the first snapshot makes the one automatic choice: a cull job opens on its cull
  // screen, any other on approve. Later snapshots never switch it.
  const [mode, setMode] = useState<JobMode | null>(null);
  if (snapshot && mode === null) setMode(snapshot.cull ? 'cull' : 'approve');
  const handoff = useHandoffTracker({ backend, jobId, snapshot, cullTick, enabled: snapshot?.cull ?? false, setError });

  const act = useCallback((command: () => Promise<unknown>) => {
    command().catch((err) => setError(String(err)));
  }, []);

  if (!snapshot) {
    return (
      <div className="job-view job-view--loading">
        <p className="loading">{error ?? 'Loading job…'}</p>
      </div>
    );
  }

  const figures = jobFigures(snapshot);
  const shown: JobMode =
    mode === 'approve' && snapshot.review ? 'approve' : mode === 'cull' && snapshot.cull ? 'cull' : 'overview';

  return (
    <div className={shown === 'approve' ? 'job-view job-view--fill' : 'job-view'} data-job-id={jobId}>
      <JobHead
        backend={backend}
        snapshot={snapshot}
        figures={figures}
        mode={shown}
        onMode={setMode}
        handoff={handoff}
        setError={setError}
        act={act}
      />
      <div className="job-view__body">
        {shown === 'approve' && <ApproveView backend={backend} jobId={jobId} readyCount={snapshot.counts.previewsDone} />}
        {shown === 'cull' && (
          <CullView backend={backend} jobId={jobId} snapshot={snapshot} cullTick={cullTick} handoff={handoff} setError={setError} />
        )}
        {shown === 'overview' && <JobOverview backend={backend} snapshot={snapshot} figures={figures} act={act} />}
      </div>
      {error && (
        <p className="job-view__error" role="alert">
          {error}
        </p>
      )}
      <JobFooter backend={backend} snapshot={snapshot} onClose={onClose} act={act} />
    </div>
  );
});

interface HeadProps {
  backend: BackendApi;
  snapshot: Snapshot;
  figures: JobFigures;
  mode: JobMode;
  onMode: (mode: JobMode) => void;
  handoff: HandoffTracker;
  setError: (error: string) => void;
  act: (command: () => Promise<unknown>) => void;
}

function JobHead({ backend, snapshot, figures, mode, onMode, handoff, setError, act }: HeadProps) {
  const { counts } = snapshot;
  const showAverage =
    !snapshot.running &&
    (snapshot.status === 'complete' || snapshot.status === 'attention') &&
    snapshot.activeSeconds > 0 &&
    snapshot.totalBytes > 0;
  const modes: ViewSwitchOption<JobMode>[] = [];
  if (snapshot.review) {
    const label = counts.reviewWaiting > 0 ? `Approve · ${formatCount(counts.reviewWaiting)}` : 'Approve';
    modes.push({ value: 'approve', label, icon: 'check' });
  }
  if (snapshot.cull) modes.push({ value: 'cull', label: 'Cull', icon: 'cardsView' });
  if (modes.length > 0) modes.push({ value: 'overview', label: 'Overview', icon: 'listView' });
  const paused = snapshot.paused;

  return (
    <header className="job-head">
      <div className="job-head__titles">
        <h1 className="job-head__title">{snapshot.galleryTitle || snapshot.sourceLabel}</h1>
        <p className="caption job-head__subtitle">
          From <span className="mono">{snapshot.sourceLabel}</span> · started {formatClock(snapshot.createdAt)} ·{' '}
          {formatCount(counts.totalFiles)} files
          {counts.paired > 0 && ` · ${formatCount(counts.paired)} RAW+JPEG pairs counted once`}
        </p>
        {snapshot.cull && <HandoffSummary handoff={handoff} setError={setError} />}
        {showAverage && (
          <p className="caption job-head__average">
            {formatBytes(snapshot.totalBytes)} in {formatDuration(snapshot.activeSeconds)} ·{' '}
            {formatRate(snapshot.totalBytes / snapshot.activeSeconds)} average
          </p>
        )}
      </div>
      <div className="job-head__side">
        {modes.length > 0 && <ViewSwitch ariaLabel="Job view" value={mode} onChange={onMode} options={modes} />}
        {snapshot.cull && handoff.status?.state === 'sorted' && <HandoffButton handoff={handoff} />}
        {snapshot.running ? (
          <button
            type="button"
            className={`job-run-toggle tone-${paused ? 'neutral' : 'accent'}`}
            title={paused ? 'Paused · press to resume' : 'Running · press to pause'}
            aria-label={paused ? 'Paused. Resume job' : 'Running. Pause job'}
            onClick={() => act(() => (paused ? backend.resumeJob(snapshot.jobId) : backend.pauseJob(snapshot.jobId)))}
          >
            <span className={paused ? 'dot dot-neutral' : 'dot dot-accent pulse'} />
            {paused ? 'Paused' : 'Running'}
          </button>
        ) : (
          <span className={`status-chip tone-${figures.statusTone}`}>
            <span className={`dot dot-${figures.statusTone}`} />
            {STATUS_LABELS[snapshot.status]}
          </span>
        )}
        {figures.showShare && <SharePanel backend={backend} galleryId={snapshot.galleryId} />}
      </div>
      {!snapshot.running && snapshot.status === 'queued' && (
        <div className="job-callout tone-accent job-head__queue" role="status">
          <Icon name="card" />
          <span>Another job is reading this card. This one starts by itself as soon as that job finishes.</span>
        </div>
      )}
    </header>
  );
}

function JobFooter({ backend, snapshot, onClose, act }: { backend: BackendApi; snapshot: Snapshot; onClose: () => void; act: HeadProps['act'] }) {
  const { jobId, status } = snapshot;
  return (
    <footer className="job-footer">
      <div className="job-footer__network caption">
        <span className={snapshot.offline ? 'dot dot-warning' : 'dot dot-success'} />
        <span>{snapshot.offline ? 'Network offline · uploads retrying' : 'Network online'}</span>
        <span aria-hidden="true">·</span>
        <span className="mono">{snapshot.folderName}</span>
      </div>
      <div className="job-footer__actions">
        {snapshot.running ? (
          <Button variant="destructive" onClick={() => act(() => backend.stopJob(jobId))}>
            <Icon name="stop" size={14} /> Stop job
          </Button>
        ) : (
          <>
            {status === 'queued' && (
              <Button variant="destructive" onClick={() => act(() => backend.stopJob(jobId))}>
                Remove from queue
              </Button>
            )}
            {status === 'stopped' && (
              <Button onClick={() => act(() => backend.resumeJob(jobId))}>
                <Icon name="play" size={14} /> Resume job
              </Button>
            )}
            {status !== 'queued' && (
              <Button variant={status === 'stopped' ? 'secondary' : 'primary'} onClick={onClose}>
                Close job
              </Button>
            )}
          </>
        )}
      </div>
    </footer>
  );
}
