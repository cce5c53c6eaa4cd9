import type { Snapshot } from '../backend/types';
import { Icon } from '../components/icons';
import { jobProgress, jobStateLabel, jobTone } from './progress';

interface Props {
  openJobs: string[];
  snapshots: Record<string, Snapshot>;
  currentTab: string;
  onSelect: (tab: string) => void;
  onClose: (jobId: string) => void;
}

export function jobLabel(snapshot: Snapshot | undefined): string {
  if (!snapshot) return 'Job';
  return snapshot.galleryTitle || snapshot.sourceLabel || 'Job';
}

/** The tab strip: "New job", then one tab per open job with its state and progress. */
export function JobTabs({ openJobs, snapshots, currentTab, onSelect, onClose }: Props) {
  return (
    <nav className="job-tabs" role="tablist" aria-label="Jobs">
      <button
        type="button"
        role="tab"
        className="job-tab job-tab--new"
        aria-selected={currentTab === 'new'}
        onClick={() => onSelect('new')}
      >
        <Icon name="plus" size={14} />
        <span>New job</span>
      </button>
      {openJobs.map((jobId) => {
        const snapshot = snapshots[jobId];
        const label = jobLabel(snapshot);
        const tone = jobTone(snapshot);
        const running = snapshot?.running ?? false;
        const closable = snapshot !== undefined && !running && snapshot.status !== 'queued';
        return (
          <div key={jobId} className="job-tab-wrap" data-job-id={jobId}>
            <button
              type="button"
              role="tab"
              className="job-tab"
              aria-selected={currentTab === jobId}
              title={label}
              onClick={() => onSelect(jobId)}
            >
              <span className={running && !snapshot?.paused ? `dot dot-${tone} pulse` : `dot dot-${tone}`} />
              <span className="job-tab__label">{label}</span>
              <span className={`job-tab__state tone-${tone}`}>{jobStateLabel(snapshot)}</span>
              {running && snapshot && (
                <span className="job-tab__bar" style={{ width: `${Math.round(jobProgress(snapshot) * 100)}%` }} />
              )}
            </button>
            {closable && (
              <button
                type="button"
                className="job-tab__close"
                aria-label={`Close ${label}`}
                title="Close job"
                onClick={() => onClose(jobId)}
              >
                <Icon name="close" size={12} />
              </button>
            )}
          </div>
        );
      })}
    </nav>
  );
}
