// The publishing rows of the new-job view below the gallery choosers: the size of the web
// previews, whether photos wait for approval, RAW originals, what the plan won't publish, and how
// many photos will publish with the time the upload should take.

import { useState } from 'react';
import type { Account, ScanSummary } from '../backend/types';
import { PlanUpsellRow } from '../components/PlanBadge';
import { SelectMenu } from '../components/SelectMenu';
import { Icon } from '../components/icons';
import { formatCount, formatTimeLeft, plural } from '../lib/format';
import {
  ORIGINALS_OPTIONS,
  originalsDisabled,
  originalsReason,
  photosToPublish,
  rawNotPublished,
  videoState,
} from './publishing';
import type { OriginalsMode } from './publishing';
import { SlideDown } from './SlideDown';
import { SwitchRow } from './SwitchRow';

const videos = (n: number) => plural(n, 'video', 'videos');

/** The "Videos" note when no upsell applies: the first of its three hints that holds. */
export function videoHint(summary: ScanSummary, account: Account | null, review: boolean): string {
  const state = videoState(account);
  const v = summary.video;
  const p = summary.videoPublishable;
  if (state !== 'server' && p > 0 && review) return `${videos(v)} will be backed up. With Approve before upload on, videos aren’t published.`;
  if (state === 'publish' && p > 0) {
    const k = v - p;
    const rest = k > 0 ? ` ${formatCount(k)} proxy or 360° ${k === 1 ? 'file is' : 'files are'} backed up only.` : '';
    return `${videos(p)} will be backed up, then published to the gallery as the original file.${rest}`;
  }
  return `${videos(v)} will be backed up. VuskVedeve doesn’t publish video yet.`;
}

export interface PublishOptionsProps {
  account: Account | null;
  summary: ScanSummary | null;
  longEdge: number;
  quality: number;
  onDelivery: (longEdge: number, quality: number) => void;
  review: boolean;
  onReview: (on: boolean) => void;
  originals: OriginalsMode;
  onOriginals: (mode: OriginalsMode) => void;
  aiCull: boolean;
  selectFirst: boolean;
  online: boolean;
  uploadMbps: number | null;
  uploadSeconds: number | null;
  onUpgrade: () => void;
}

// A typed value is kept as the number it reads; the back end refuses what is out of range, so
// the user sees its sentence instead of a value silently changed.
const typed = (text: string) => (text.trim() === '' ? 0 : Number(text));

export function PublishOptions(props: PublishOptionsProps) {
  const { account, summary, longEdge, quality, review, originals, aiCull, selectFirst } = props;
  const [editing, setEditing] = useState(false);
  const reason = originalsReason(account);
  const allowed = reason === null;
  const inputs = { publishing: true, allowed, aiCull, selectFirst };
  const current = ORIGINALS_OPTIONS.find((option) => option.value === originals) ?? ORIGINALS_OPTIONS[0];

  const rawHeld = summary ? rawNotPublished(summary, account) : 0;
  const state = videoState(account);
  const videoUpsell = summary !== null && summary.video > 0 && state === 'plan' && summary.videoPublishable > 0 && !review;
  const showNotes = summary !== null && (rawHeld > 0 || summary.video > 0);

  let uploadDetail: string;
  if (!props.online) uploadDetail = 'offline · starts when connected';
  else if (props.uploadSeconds !== null && props.uploadMbps !== null)
    uploadDetail = `${formatTimeLeft(props.uploadSeconds)} at ${Math.round(props.uploadMbps)} Mbps`;
  else uploadDetail = 'measuring upload…';

  return (
    <div className="publish-options">
      <div className="vusk-panel">
        <div className="delivery-row">
          <span className="switch-row__icon tone-accent">
            <Icon name="scaling" />
          </span>
          <span className="delivery-row__text">
            <span className="switch-row__label">Delivery size</span>
            <span className="caption mono">
              {longEdge}px · JPEG q{quality}
            </span>
          </span>
          <button
            type="button"
            className="vusk-btn vusk-btn--link vusk-btn--small"
            aria-expanded={editing}
            aria-controls="delivery-fields"
            onClick={() => setEditing((open) => !open)}
          >
            {editing ? 'Done' : 'Edit'}
          </button>
        </div>
        <SlideDown open={editing} id="delivery-fields">
          <div className="delivery-fields">
            <label>
              <span className="vusk-field__label">Long edge (px)</span>
              <input
                className="vusk-input mono"
                type="number"
                min={512}
                max={4096}
                step={64}
                value={longEdge}
                onChange={(event) => props.onDelivery(typed(event.target.value), quality)}
              />
            </label>
            <label>
              <span className="vusk-field__label">JPEG quality</span>
              <input
                className="vusk-input mono"
                type="number"
                min={50}
                max={95}
                value={quality}
                onChange={(event) => props.onDelivery(longEdge, typed(event.target.value))}
              />
            </label>
          </div>
        </SlideDown>
        {/* The switch is named for what turning it on does; the hint says which mode is in force. */}
        <SwitchRow
          label="Approve before upload"
          hint={review ? 'Nothing publishes until you approve it' : 'Off: photos publish automatically as they’re ready'}
          checked={review}
          onChange={props.onReview}
          icon={review ? 'approve' : 'send'}
        />
      </div>

      <div className="vusk-panel originals-panel" role="group" aria-label="Upload RAW originals">
        <div className="originals-panel__head">
          <span className="switch-row__icon">
            <Icon name="archive" />
          </span>
          <span className="originals-panel__text">
            <span className="switch-row__label">Upload RAW originals</span>
            <span className="caption">{allowed ? current.description : reason}</span>
          </span>
          <SelectMenu
            ariaLabel="Upload RAW originals to VuskFolio"
            value={originals}
            menuMinWidth={170}
            options={ORIGINALS_OPTIONS.map((option) => ({
              value: option.value,
              label: option.label,
              disabled: originalsDisabled(option.value, inputs),
            }))}
            onChange={(value) => props.onOriginals(value as OriginalsMode)}
          />
        </div>
        {allowed && !aiCull && <p className="caption originals-panel__caption">Turn on AI cull for Selects + Others or Selects only.</p>}
      </div>

      {showNotes && summary && (
        <div className="vusk-panel plan-notes">
          {rawHeld > 0 && (
            <PlanUpsellRow
              title="RAW publishing"
              detail={`${formatCount(rawHeld)} RAW ${rawHeld === 1 ? 'photo' : 'photos'} will be backed up but not published.${
                summary.pairs > 0 ? ' Shots saved as RAW+JPEG publish their JPEG.' : ''
              }`}
              onUpgrade={props.onUpgrade}
            />
          )}
          {summary.video > 0 &&
            (videoUpsell ? (
              <PlanUpsellRow
                title="Video publishing"
                detail={`${videos(summary.videoPublishable)} will be backed up but not published.`}
                onUpgrade={props.onUpgrade}
              />
            ) : (
              <div className="switch-row" role="group" aria-label="Videos">
                <span className="switch-row__icon">
                  <Icon name="video" />
                </span>
                <span className="switch-row__text">
                  <span className="switch-row__label">Videos</span>
                  <span className="caption">{videoHint(summary, account, review)}</span>
                </span>
              </div>
            ))}
        </div>
      )}

      {summary && (
        <StatRow icon="image" title="Photos to publish" detail={uploadDetail} value={formatCount(photosToPublish(summary, account))} />
      )}
    </div>
  );
}

export function StatRow({ icon, title, detail, value }: { icon: 'image'; title: string; detail: string; value: string }) {
  return (
    <div className="stat-row" role="group" aria-label={title}>
      <span className="switch-row__icon">
        <Icon name={icon} />
      </span>
      <span className="stat-row__text">
        <span className="switch-row__label">{title}</span>
        <span className="caption">{detail}</span>
      </span>
      <span className="stat-row__value">{value}</span>
    </div>
  );
}
