// The "Selected photo" panel: the selected photo with what the local vision judge said of it, its
// file and exposure facts, its stack's frames, the focus, eyes and faces findings, rotation and
// the three decision buttons.

import type { ReactNode } from 'react';
import type { CullPhoto, CullStack, CullState } from '../backend/types';
import { Icon } from '../components/icons';
import { formatCount } from '../lib/format';
import { PHOTO_SURFACE } from '../lib/keys';
import { quarterTurns, useCullShared } from './largePreviews';
import { momentName } from './rules';
import type { PhotoMap } from './rules';

const CHIPS: Record<CullState, { text: string; tone: string }> = {
  keeper: { text: 'Keeper pick', tone: 'success' },
  look: { text: 'Needs a look', tone: 'warning' },
  similar: { text: 'Similar', tone: 'neutral' },
  reject: { text: 'Reject', tone: 'danger' },
};

/** A number as is when whole, else with one decimal and a trailing ".0" removed. */
function plainNumber(value: number): string {
  if (Number.isInteger(value)) return String(value);
  return value.toFixed(1).replace(/\.0$/, '');
}

/** The exposure facts joined by " · ": "50 mm · f/2.8 · 1/250 s · ISO 400"; empty when none. */
export function exifParts(photo: Pick<CullPhoto, 'focalMm' | 'fNumber' | 'exposure' | 'iso'>): string {
  const parts: string[] = [];
  if (photo.focalMm !== null) parts.push(`${plainNumber(photo.focalMm)} mm`);
  if (photo.fNumber !== null) parts.push(`f/${plainNumber(photo.fNumber)}`);
  if (photo.exposure !== null) parts.push(`${photo.exposure} s`);
  if (photo.iso !== null) parts.push(`ISO ${plainNumber(photo.iso)}`);
  return parts.join(' · ');
}

/**
 * The capture time on the UTC clock (the camera's clock time as stored) in the user's locale: the
 * date with a short month name, then the two-digit hour and minute.
 */
export function captureTime(seconds: number, locale?: string): string {
  const at = new Date(seconds * 1000);
  const date = at.toLocaleDateString(locale, { day: 'numeric', month: 'short', year: 'numeric', timeZone: 'UTC' });
  const time = at.toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit', timeZone: 'UTC' });
  return `${date} · ${time}`;
}

export interface SelectedPhotoPanelProps {
  photo: CullPhoto | null;
  stack: CullStack | null;
  photos: PhotoMap;
  selected: number | null;
  select: (id: number) => void;
  setState: (id: number, state: CullState | null) => void;
  rotate: (id: number, direction: -1 | 1) => void;
}

export function SelectedPhotoPanel({ photo, stack, photos, selected, select, setState, rotate }: SelectedPhotoPanelProps) {
  const { backend } = useCullShared();
  if (!photo || !stack) {
    return (
      <aside className="vusk-panel cull__panel cull-panel" aria-label="Selected photo">
        <h2>Selected photo</h2>
        <p className="caption">Select a stack to review its photos.</p>
      </aside>
    );
  }
  const chip = CHIPS[photo.state];
  const turns = quarterTurns(photo);
  const exif = exifParts(photo);
  const reasons = new Set(photo.reasons);
  const facts = [`Stack of ${formatCount(stack.photoIds.length)}`, photo.overridden ? 'Your pick' : 'AI pick'];
  if (photo.capturedAt !== null) facts.push(captureTime(photo.capturedAt));

  return (
    <aside className="vusk-panel cull__panel cull-panel" aria-label="Selected photo">
      <div className="cull-panel__scroll">
        <div className="cull-panel__head">
          <h2>Selected photo</h2>
          <span className={`status-chip tone-${chip.tone}`}>
            <span className={`dot dot-${chip.tone}`} />
            {chip.text}
          </span>
        </div>

        <div className="cull-panel__preview">
          {photo.thumb ? (
            <img
              src={backend.previewSrc(photo.thumb)}
              alt={photo.name}
              className={turns % 2 === 1 ? 'cull-panel__image cull-panel__image--quarter' : 'cull-panel__image'}
              style={turns !== 0 ? { transform: `rotate(${turns * 90}deg)` } : undefined}
            />
          ) : (
            <div className="cull-panel__placeholder">
              <Icon name="image" size={24} />
              <span className="mono">{photo.name}</span>
            </div>
          )}
        </div>

        <div className="cull-panel__judge" aria-live="polite">
          <JudgeBlock photo={photo} />
        </div>

        <div className="cull-panel__file">
          <div className="cull-panel__file-text">
            <span className="mono cull-panel__name">{photo.name}</span>
            <span className="caption">{facts.join(' · ')}</span>
          </div>
          {photo.camera !== null && <span className="cull-panel__pill">{photo.camera}</span>}
        </div>

        {(exif !== '' || photo.lens !== null) && (
          <div className="cull-panel__exif caption">
            {exif !== '' && <span>{exif}</span>}
            {photo.lens !== null && <span>{photo.lens}</span>}
          </div>
        )}

        <div className="cull-panel__rotate" role="group" aria-label="Rotate photo">
          <span className="caption">Rotate</span>
          <button type="button" className="icon-button cull-panel__turn" aria-label="Rotate left" title="Rotate left ([)" onClick={() => rotate(photo.id, -1)}>
            <Icon name="rotateCcw" size={16} />
          </button>
          <button type="button" className="icon-button cull-panel__turn" aria-label="Rotate right" title="Rotate right (])" onClick={() => rotate(photo.id, 1)}>
            <Icon name="rotateCw" size={16} />
          </button>
        </div>

        <div className="cull-panel__frames">
          <h3 className="caption">Stack frames ({formatCount(stack.photoIds.length)})</h3>
          <div className="cull-panel__tiles">
            {stack.photoIds.map((id, i) => {
              const frame = photos.get(id);
              if (!frame) return null;
              const keeper = frame.state === 'keeper';
              const isSelected = id === selected;
              return (
                <button
                  key={id}
                  type="button"
                  className={`cull-tile${keeper ? ' cull-tile--keeper' : ''}${isSelected ? ' cull-tile--selected' : ''}`}
                  aria-label={`Frame ${i + 1}, ${frame.name}${keeper ? ', keeper' : ''}`}
                  title={frame.name}
                  aria-pressed={isSelected}
                  {...{ [PHOTO_SURFACE]: '' }}
                  data-photo-id={id}
                  onClick={() => select(id)}
                >
                  {frame.thumb ? (
                    <img src={backend.previewSrc(frame.thumb)} alt="" loading="lazy" draggable={false} />
                  ) : (
                    <Icon name="image" size={14} />
                  )}
                </button>
              );
            })}
          </div>
        </div>

        <dl className="cull-panel__details">
          <DetailRow label="Focus">{reasons.has('soft') ? <Warn>Soft</Warn> : <Good>Sharp</Good>}</DetailRow>
          <DetailRow label="Eyes">{reasons.has('eyes') ? <Warn>Closed</Warn> : photo.faces > 0 ? <Good>Open</Good> : 'No faces'}</DetailRow>
          <DetailRow label="Faces">{photo.faces === 0 ? 'None' : `${formatCount(photo.faces)} ${photo.faces === 1 ? 'face' : 'faces'}`}</DetailRow>
        </dl>
      </div>

      <div className="cull-panel__actions">
        <div className="cull-panel__buttons">
          <button type="button" className="button primary cull-action cull-action--keeper" aria-pressed={photo.state === 'keeper'} title="Keep (P)" onClick={() => setState(photo.id, 'keeper')}>
            <Icon name="check" size={14} />
            Keep
          </button>
          <button type="button" className="button cull-action cull-action--look" aria-pressed={photo.state === 'look'} title="Needs a look (U)" onClick={() => setState(photo.id, 'look')}>
            <Icon name="eye" size={14} />
            Look
          </button>
          <button type="button" className="button cull-action cull-action--reject" aria-pressed={photo.state === 'reject'} title="Reject (X)" onClick={() => setState(photo.id, 'reject')}>
            <Icon name="close" size={14} />
            Reject
          </button>
        </div>
        {photo.overridden && (
          <p className="caption cull-panel__changed">
            Changed by you ·{' '}
            <button type="button" className="cull-panel__undo" onClick={() => setState(photo.id, null)}>
              Undo
            </button>
          </p>
        )}
      </div>
    </aside>
  );
}

function JudgeBlock({ photo }: { photo: CullPhoto }) {
  switch (photo.judgeStatus) {
    case 'done':
      return (
        <>
          {photo.moment !== null && <span className="cull-panel__moment">{momentName(photo.moment)}</span>}
          {photo.why !== null && <p className="cull-panel__why">{photo.why}</p>}
          {photo.issues.length > 0 ? (
            <div className="cull-panel__issues" role="group" aria-label="Problems the AI saw">
              {photo.issues.map((issue, i) => (
                <span key={i} className="status-chip tone-warning cull-panel__issue">
                  {issue}
                </span>
              ))}
            </div>
          ) : (
            <p className="caption">No problems the AI could see.</p>
          )}
        </>
      );
    case 'failed':
      return <p className="caption">Vusk AI couldn't check this frame</p>;
    case 'waiting':
      return <p className="caption">Waiting for Vusk AI</p>;
    default:
      return <p className="caption">Not checked by Vusk AI · similar frame</p>;
  }
}

function DetailRow({ label, children }: { label: string; children: ReactNode }) {
  return (
    <div className="cull-detail">
      <dt>{label}</dt>
      <dd>{children}</dd>
    </div>
  );
}
const Warn = ({ children }: { children: string }) => <span className="cull-detail__warn">{children}</span>;
const Good = ({ children }: { children: string }) => (
  <span className="cull-detail__good">
    <span className="dot dot-success" />
    {children}
  </span>
);
