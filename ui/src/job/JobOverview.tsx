// The overview of one job: gallery progress, the counters per drive, videos, the problems list
// and whether the card is safe to format.

import { memo } from 'react';
import type { CSSProperties } from 'react';
import type { BackendApi } from '../backend/api';
import type { Attention, DestinationView, Snapshot } from '../backend/types';
import type { Tone } from '../app/progress';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { fileName, formatBytes, formatClockSeconds, formatCount, formatRate, shortPath } from '../lib/format';
import { paidPlans } from '../lib/plans';
import { CounterCard } from './CounterCard';
import type { JobFigures } from './derive';
import { VIDEO_LABELS, destinationNote, percentOf, stageLabel } from './derive';
import { UnplugSafely } from './UnplugSafely';

interface OverviewProps {
  backend: BackendApi;
  snapshot: Snapshot;
  figures: JobFigures;
  /** Runs a command; its failure goes to the view's error line. */
  act: (command: () => Promise<unknown>) => void;
}

export function JobOverview({ backend, snapshot, figures, act }: OverviewProps) {
  return (
    <div className="job-overview">
      {snapshot.uploadsEnabled && <GalleryCard backend={backend} snapshot={snapshot} act={act} />}
      <Counters snapshot={snapshot} figures={figures} />
      {(snapshot.counts.videos > 0 || snapshot.videoNotice) && <VideosCard snapshot={snapshot} />}
      <div className={figures.hasDestinations ? 'job-split' : 'job-split job-split--single'}>
        <AttentionCard snapshot={snapshot} figures={figures} backend={backend} act={act} />
        {figures.hasDestinations && <SafetyCard snapshot={snapshot} figures={figures} />}
      </div>
      {!snapshot.running && (
        <UnplugSafely
          backend={backend}
          source={snapshot.source}
          sourceLabel={snapshot.sourceLabel}
          destinations={snapshot.destinations.map((d) => d.path)}
          backupComplete={snapshot.backupComplete}
          selectFirst={snapshot.selectFirst}
        />
      )}
    </div>
  );
}

function GalleryCard({ backend, snapshot, act }: Omit<OverviewProps, 'figures'>) {
  const withDestinations = snapshot.destinations.length > 0;
  let waiting: string;
  if (snapshot.offline) {
    waiting = withDestinations
      ? 'Offline — backups continue, uploads resume when the connection returns'
      : 'Offline — uploads resume when the connection returns';
  } else {
    waiting = withDestinations ? 'Waiting for the first verified copy…' : 'Preparing the first previews…';
  }
  return (
    <section className="card job-gallery" aria-label="Gallery">
      <div className="job-gallery__line">
        {snapshot.firstVisibleAt ? (
          <>
            <span className="dot dot-success" />
            <span>
              First photo reached the gallery at {formatClockSeconds(snapshot.firstVisibleAt)}
              <span className="caption"> · {formatCount(snapshot.counts.uploadsDone)} photos in the gallery</span>
            </span>
          </>
        ) : (
          <>
            <span className={snapshot.offline ? 'dot dot-warning' : 'dot dot-neutral'} />
            <span>{waiting}</span>
          </>
        )}
        <Button variant="link" size="small" className="job-gallery__open" onClick={() => act(() => backend.openGallery(snapshot.galleryId))}>
          Open gallery <Icon name="external" size={14} />
        </Button>
      </div>
      {snapshot.recentPreviews.length > 0 && (
        <ul className="job-strip" aria-label="Recently in the gallery">
          {snapshot.recentPreviews.map((path) => (
            <li key={path} className="job-strip__item">
              <img src={backend.previewSrc(path)} alt="" loading="lazy" decoding="async" />
              <span className="job-strip__badge">
                <Icon name="check" size={12} />
              </span>
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

function destinationTone(d: DestinationView): Tone {
  if (d.failed > 0) return 'warning';
  return d.verified === d.total ? 'success' : 'accent';
}

function Counters({ snapshot, figures }: { snapshot: Snapshot; figures: JobFigures }) {
  const { counts, originals } = snapshot;
  const active = snapshot.running && !snapshot.paused;
  const columns =
    snapshot.destinations.length + (snapshot.uploadsEnabled ? 2 : 0) + (originals.mode !== 'off' ? 1 : 0);
  const allPreviews = counts.previewsDone === figures.photos;
  const allUploads = counts.uploadsDone === figures.photos;
  if (columns === 0) return null;
  return (
    <div className="job-counters" style={{ '--columns': columns, '--columns-narrow': Math.min(2, columns) } as CSSProperties}>
      {snapshot.destinations.map((d) => {
        const selects = d.role === 'selects';
        let tag: string;
        if (d.failed > 0) tag = `${formatCount(d.failed)} failed`;
        else if (selects) tag = `${formatCount(d.verified)} of ${formatCount(d.total)} copied`;
        else if (d.verified === d.total) tag = 'Verified';
        else if (snapshot.running) tag = formatRate(d.bytesPerSec);
        else tag = 'Waiting';
        return (
          <CounterCard
            key={d.idx}
            icon="drive"
            label={`${selects ? 'Selects only' : 'Backup'} · ${shortPath(d.path)}`}
            title={d.path}
            value={d.verified}
            total={d.total}
            tone={destinationTone(d)}
            tag={tag}
            note={selects ? null : destinationNote(d, active)}
          />
        );
      })}
      {originals.mode !== 'off' && (
        <CounterCard
          icon="originals"
          label="RAW originals"
          title={originals.message ?? 'Private archive on VuskFolio · never added to the client gallery'}
          value={originals.uploaded}
          total={originals.total}
          tone={originals.failed > 0 ? 'warning' : originals.uploaded === originals.total ? 'success' : 'accent'}
          tag={
            originals.failed > 0
              ? `${formatCount(originals.failed)} failed`
              : originals.held > 0
                ? `${formatCount(originals.held)} waiting`
                : `${formatCount(originals.uploaded)} of ${formatCount(originals.total)} uploaded`
          }
          note={originals.message}
        />
      )}
      {snapshot.uploadsEnabled && (
        <>
          <CounterCard
            icon="previews"
            label="Previews made"
            title={figures.hasDestinations ? 'Delivery copies made from the verified local copy' : 'Delivery copies read from the source'}
            value={counts.previewsDone}
            total={figures.photos}
            tone={allPreviews ? 'success' : figures.previewsLagging ? 'warning' : 'accent'}
            tag={
              counts.previewsFailed > 0
                ? `${formatCount(counts.previewsFailed)} failed`
                : figures.previewsLagging
                  ? `Behind · ${formatCount(figures.previewsBehind)}`
                  : allPreviews
                    ? 'Done'
                    : snapshot.running
                      ? 'Working'
                      : 'Waiting'
            }
          />
          <CounterCard
            icon="gallery"
            label="In the gallery"
            title={
              figures.uploadsLagging
                ? `${formatCount(figures.uploadsWaiting)} waiting · ${formatRate(snapshot.uploadBytesPerSec)} up`
                : 'Previews uploaded to VuskFolio'
            }
            value={counts.uploadsDone}
            total={figures.photos}
            tone={allUploads ? 'success' : figures.uploadsLagging || snapshot.offline ? 'warning' : 'accent'}
            tag={
              snapshot.offline
                ? 'Offline'
                : counts.uploadsFailed > 0
                  ? `${formatCount(counts.uploadsFailed)} failed`
                  : figures.uploadsLagging
                    ? `Behind · ${formatCount(figures.uploadsWaiting)}`
                    : snapshot.running
                      ? 'Keeping up'
                      : 'Done'
            }
          />
        </>
      )}
    </div>
  );
}

const VideoRow = memo(function VideoRow({ relPath, status, bytes, sent }: { relPath: string; status: Snapshot['videos'][number]['status']; bytes: number; sent: number }) {
  const name = fileName(relPath);
  const tone = status === 'ready' ? 'success' : status === 'failed' ? 'warning' : 'accent';
  return (
    <li className="job-video">
      <div className="job-video__line">
        <span className="mono">{name}</span>
        <span className="caption">
          {VIDEO_LABELS[status]}
          {(status === 'uploading' || status === 'pending') && ` · ${formatBytes(sent)} of ${formatBytes(bytes)}`}
        </span>
      </div>
      <div className={`progress progress--${tone}`} role="progressbar" aria-label={`${name} upload`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(percentOf(sent, bytes))}>
        <span className="progress__fill" style={{ width: `${percentOf(sent, bytes)}%` }} />
      </div>
    </li>
  );
});

function VideosCard({ snapshot }: { snapshot: Snapshot }) {
  const { counts } = snapshot;
  return (
    <section className="card job-videos" aria-label="Videos">
      <h2 className="job-card__title">Videos</h2>
      {counts.videos > 0 && (
        <p className="caption">
          {formatCount(counts.videosReady)} of {formatCount(counts.videos)} in the gallery
          {counts.videosProcessing > 0 && ` · ${formatCount(counts.videosProcessing)} processing`}
          {` · ${formatBytes(counts.videoBytesSent)} of ${formatBytes(counts.videoBytes)} sent`}
        </p>
      )}
      {snapshot.videoNotice && <p className="caption job-videos__notice">{snapshot.videoNotice} Videos are backed up, not published.</p>}
      {snapshot.videos.length > 0 && (
        <ul className="job-videos__list">
          {snapshot.videos.map((v) => (
            <VideoRow key={v.fileId} relPath={v.relPath} status={v.status} bytes={v.bytes} sent={v.sent} />
          ))}
        </ul>
      )}
    </section>
  );
}

function AttentionRow({ row, snapshot, figures, backend, act }: { row: Attention } & Omit<OverviewProps, 'snapshot'> & { snapshot: Snapshot }) {
  const destination = row.destIdx === null ? undefined : snapshot.destinations.find((d) => d.idx === row.destIdx);
  const upgrade = () => act(() => (row.upgradeUrl ? backend.openStudioPage(row.upgradeUrl) : backend.openPlanPage()));
  return (
    <li className="job-problem">
      <div className="job-problem__line">
        <span className="mono job-problem__name">{fileName(row.relPath)}</span>
        <span className={`job-problem__stage stage-${row.stage}`}>{stageLabel(row.stage)}</span>
        {destination && <span className="caption">{shortPath(destination.path)}</span>}
      </div>
      <p className="caption job-problem__reason">{row.reason}</p>
      {row.stage === 'plan' && (
        <p className="caption job-problem__upgrade">
          <Button variant="link" size="small" onClick={upgrade}>
            Upgrade
          </Button>{' '}
          to VuskFolio {paidPlans} to publish RAW photos and videos, then choose {figures.publishHeldLabel}.
        </p>
      )}
      {row.stage === 'backup' && row.previewLive && (
        <p className="job-problem__live tone-danger">
          <Icon name="warning" size={14} /> Preview is live, but the backup is not safe
        </p>
      )}
    </li>
  );
}

function AttentionCard({ snapshot, figures, backend, act }: OverviewProps) {
  const total = snapshot.attentionTotal;
  const failures = total > figures.held;
  const retry = () => act(() => backend.retryFailed(snapshot.jobId));
  return (
    <section className="card job-attention" aria-label="Needs attention">
      <div className="job-card__head">
        <h2 className="job-card__title">Needs attention</h2>
        {total > 0 && <span className={failures ? 'status-chip tone-danger' : 'status-chip tone-neutral'}>{formatCount(total)}</span>}
        <span className="job-card__actions">
          {figures.held > 0 && (
            <Button size="small" onClick={retry}>
              <Icon name="arrowUp" size={14} /> {figures.publishHeldLabel}
            </Button>
          )}
          {failures && (
            <Button size="small" onClick={retry}>
              <Icon name="retry" size={14} /> Retry failed
            </Button>
          )}
        </span>
      </div>
      {snapshot.attention.length === 0 ? (
        <p className="caption">Nothing needs attention.</p>
      ) : (
        <ul className="job-problems">
          {snapshot.attention.map((row) => (
            <AttentionRow
              key={`${row.stage}:${row.fileId}:${row.destIdx ?? ''}`}
              row={row}
              snapshot={snapshot}
              figures={figures}
              backend={backend}
              act={act}
            />
          ))}
        </ul>
      )}
    </section>
  );
}

function SafetyCard({ snapshot, figures }: { snapshot: Snapshot; figures: JobFigures }) {
  return (
    <section className="card job-safety" aria-label="Backup safety">
      <h2 className="job-card__title">Backup safety</h2>
      <ul className="job-safety__rows">
        {snapshot.destinations.map((d) => {
          const selects = d.role === 'selects';
          const tone = d.failed > 0 ? 'danger' : d.verified === d.total ? 'success' : 'accent';
          return (
            <li key={d.idx} className="job-safety__row">
              <Icon name="drive" size={14} />
              <span className="job-safety__path" title={d.path}>
                {selects && 'Selects only · '}
                {shortPath(d.path)}
              </span>
              <span className={`dot dot-${tone}`} />
              <span className="caption">
                {d.failed > 0 && `${formatCount(d.failed)} failed · `}
                {selects ? `${formatCount(d.verified)} of ${formatCount(d.total)} copied` : `${formatCount(d.verified)} verified`}
              </span>
            </li>
          );
        })}
      </ul>
      {snapshot.backupComplete ? (
        <div className="job-callout tone-success" role="status">
          <Icon name="shield" />
          <div>
            <strong>Every original is verified on every full backup drive</strong>
            <p className="caption">Vedeve never formats or deletes the card. Do that in the camera when you are ready.</p>
          </div>
        </div>
      ) : (
        <div className="job-callout tone-warning">
          <Icon name="warning" />
          <div>
            <strong>Not yet safe to format the card</strong>
            <p className="caption">
              {figures.failedCopies > 0
                ? `${formatCount(figures.failedCopies)} ${figures.failedCopies === 1 ? 'copy' : 'copies'} failed verification.`
                : 'Copies are still being verified.'}{' '}
              Every full backup drive must verify every original.
            </p>
          </div>
        </div>
      )}
    </section>
  );
}
