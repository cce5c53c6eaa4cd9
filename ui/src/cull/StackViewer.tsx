// The stack viewer: one burst in a full-window dialog over the cull screen, decided frame by frame
// (Loupe), side by side (Compare) or with every frame at once (Grid, Survey). Its decisions, turns
// and steps go through the cull screen's own operations, so the screen behind stays current.
//
// The dialog is the platform's modal <dialog>. Escape is taken on keydown, so the web view never
// turns repeated presses into a close of its own; a close that still comes (the platform may close
// a modal dialog by itself) always ends in `close`, so no closed viewer keeps its keys.

import { useEffect, useId, useRef, useState } from 'react';
import type { CSSProperties } from 'react';
import type { CullPhoto, CullStack, CullState } from '../backend/types';
import { Icon, NamedIcon } from '../components/icons';
import { useViewActive } from '../components/ViewActive';
import { ViewSwitch } from '../components/ViewSwitch';
import { formatCount } from '../lib/format';
import { PHOTO_SURFACE, useScreenKeys } from '../lib/keys';
import { StripFrame } from './CullLoupe';
import { DEFAULT_EDGE, observeSize, quarterTurns, useCullShared, useDecodedImage, useLargePreview, usePrefetchNeighbours } from './largePreviews';
import type { PhotoMap } from './rules';
import { STACK_VIEWER_KEYS, ShortcutsHelp } from './ShortcutsHelp';
import {
  actedOnId, currentPlace, cycledCandidate, effectiveCandidate, effectiveSelect, frameRatio, openingPair, stateBadge, surveyLayout, swappedPair,
  viewerFrames,
} from './stackViewer';
import type { ComparePair, CompareSide, ViewerMode } from './stackViewer';
import { StateMark } from './StateMark';

export interface StackViewerProps {
  jobId: string;
  stack: CullStack;
  /** Every photo of the record, filters and search notwithstanding. */
  photos: PhotoMap;
  /** The cull screen's selection when it lies in the stack, else the stack's best frame. */
  currentId: number;
  select: (id: number) => void;
  setState: (id: number, state: CullState | null) => void;
  rotate: (id: number, direction: -1 | 1) => void;
  close: () => void;
}

const MODES: Array<{ value: ViewerMode; label: string; icon: 'cardsView' | 'image' | 'compare' | 'survey'; key: string }> = [
  { value: 'grid', label: 'Grid (G)', icon: 'cardsView', key: 'g' },
  { value: 'loupe', label: 'Loupe (E)', icon: 'image', key: 'e' },
  { value: 'compare', label: 'Compare (C)', icon: 'compare', key: 'c' },
  { value: 'survey', label: 'Survey (N)', icon: 'survey', key: 'n' },
];
const DECISION_KEYS: Record<string, CullState | null> = { p: 'keeper', x: 'reject', u: 'look', z: null };
const SURVEY_GAP = 8;

export function StackViewer({ jobId, stack, photos, currentId, select, setState, rotate, close }: StackViewerProps) {
  const frames = viewerFrames(stack, photos);
  const place = currentPlace(frames, currentId);
  const current = place === -1 ? null : frames[place];
  const shownId = current?.id ?? null;
  const [mode, setMode] = useState<ViewerMode>('grid');
  const [helpOpen, setHelpOpen] = useState(false);
  const [pair, setPair] = useState<ComparePair>(() => openingPair(frames, currentId, stack.bestId));
  const effSelect = effectiveSelect(frames, pair, shownId, stack.bestId);
  const effCandidate = effectiveCandidate(frames, pair, shownId, stack.bestId);
  const actedId = actedOnId(mode, frames, pair, shownId, stack.bestId);
  const acted = actedId === null ? null : (photos.get(actedId) ?? null);

  // ----- operations -----
  const show = (id: number) => {
    if (id !== shownId) select(id);
  };
  const step = (delta: number) => {
    const next = frames[place + delta];
    if (place !== -1 && next) show(next.id);
  };
  const cycleCandidate = (delta: number) => {
    const next = cycledCandidate(frames, pair, shownId, stack.bestId, delta);
    if (next === null) return;
    setPair({ ...pair, candidateId: next });
    show(next);
  };
  const swap = () => {
    const next = swappedPair(frames, pair, shownId, stack.bestId);
    setPair(next);
    show(next.candidateId);
  };
  const pressSide = (side: CompareSide) => {
    setPair({ ...pair, active: side });
    show(side === 'select' ? effSelect : effCandidate);
  };
  const decide = (state: CullState | null) => {
    if (acted) setState(acted.id, state);
  };

  // ----- the dialog -----
  const dialog = useRef<HTMLDialogElement>(null);
  // Each job tab has its own cull screen, so each viewer its own title id.
  const titleId = `stack-viewer-title-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;
  const viewActive = useViewActive();
  const shown = viewActive;
  const latest = useRef({ close, shown, helpOpen });
  useEffect(() => {
    latest.current = { close, shown, helpOpen };
  });
  // An Escape that closed the help must not also close the viewer through the dialog's cancel.
  const helpClosedByEscape = useRef(false);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    if (shown && !element.open) {
      element.showModal();
      // The dialog itself takes the focus, so Enter and the letters reach the viewer's keys.
      element.focus();
    } else if (!shown && element.open) element.close();
  }, [shown]);

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const onCancel = (event: Event) => {
      event.preventDefault();
      if (latest.current.helpOpen) setHelpOpen(false);
      else if (helpClosedByEscape.current) helpClosedByEscape.current = false;
      else latest.current.close();
    };
    // Hidden while its tab is not active the dialog closes on purpose; any other close is the end.
    const onClose = () => {
      if (!element.open && latest.current.shown) latest.current.close();
    };
    element.addEventListener('cancel', onCancel);
    element.addEventListener('close', onClose);
    return () => {
      element.removeEventListener('cancel', onCancel);
      element.removeEventListener('close', onClose);
    };
  }, []);

  // Both neighbours' large previews are fetched ahead at every change of place.
  usePrefetchNeighbours(jobId, frames, place, photos);

  // ----- keys -----
  useScreenKeys((event) => {
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const act = (run: () => void) => {
      event.preventDefault();
      run();
    };
    helpClosedByEscape.current = false;
    if (key === '?') return act(() => setHelpOpen((open) => !open));
    if (helpOpen) {
      if (key === 'Escape') {
        act(() => setHelpOpen(false));
        helpClosedByEscape.current = true;
      }
      return;
    }
    if (key === 'Escape') return act(close);
    const modeKey = MODES.find((entry) => entry.key === key);
    if (modeKey) return act(() => setMode(modeKey.value));
    if (key === 'ArrowLeft' || key === 'ArrowRight') {
      const delta = key === 'ArrowLeft' ? -1 : 1;
      return act(() => (mode === 'compare' ? cycleCandidate(delta) : step(delta)));
    }
    if (key === 'ArrowUp') return act(() => (mode === 'compare' ? swap() : step(-1)));
    if (key === 'ArrowDown') return act(() => step(1));
    if (key in DECISION_KEYS || (key === 'Delete' && mode === 'survey')) {
      if (!acted) return;
      return act(() => decide(key === 'Delete' ? 'reject' : DECISION_KEYS[key]));
    }
    if (key === '[' || key === ']') {
      if (!acted) return;
      return act(() => rotate(acted.id, key === '[' ? -1 : 1));
    }
    if (key === 'Enter' && mode === 'grid') {
      // On a frame tile Enter opens that frame.
      const surface = event.target instanceof Element ? event.target.closest('[data-photo-id]') : null;
      const target = surface ? Number(surface.getAttribute('data-photo-id')) : NaN;
      return act(() => {
        if (Number.isFinite(target) && frames.some((frame) => frame.id === target)) show(target);
        setMode('loupe');
      });
    }
  }, shown);

  let body;
  if (frames.length === 0 || current === null) body = null;
  else if (mode === 'grid')
    body = (
      <div className="stack-viewer__grid" role="group" aria-label="Stack frames">
        {frames.map((frame) => (
          <GridTile
            key={frame.id}
            jobId={jobId}
            photo={frame}
            current={frame.id === shownId}
            onPress={() => show(frame.id)}
            onOpen={() => {
              show(frame.id);
              setMode('loupe');
            }}
          />
        ))}
      </div>
    );
  else if (mode === 'loupe')
    body = (
      <div className="stack-viewer__loupe">
        <div className="stack-viewer__stage">
          <ViewerImage jobId={jobId} photo={current} sharp lazy={false} />
          <button type="button" className="cull-loupe__nav cull-loupe__nav--prev" aria-label="Previous frame" title="Previous (←)" disabled={place <= 0} onClick={() => step(-1)}>
            <Icon name="chevronLeft" size={20} />
          </button>
          <button
            type="button"
            className="cull-loupe__nav cull-loupe__nav--next"
            aria-label="Next frame"
            title="Next (→)"
            disabled={place >= frames.length - 1}
            onClick={() => step(1)}
          >
            <Icon name="chevronRight" size={20} />
          </button>
          <span className="cull-loupe__count">
            {formatCount(place + 1)} / {formatCount(frames.length)}
          </span>
        </div>
        <div className="cull-loupe__strip" role="group" aria-label="Stack frames">
          {frames.map((frame) => (
            <StripFrame key={frame.id} photo={frame} selected={frame.id === shownId} onPress={() => show(frame.id)}>
              <span className="stack-viewer__strip-mark">
                <StateMark state={frame.state} />
              </span>
            </StripFrame>
          ))}
        </div>
      </div>
    );
  else if (mode === 'compare') {
    const sides: Array<[CompareSide, string, CullPhoto | undefined]> = [
      ['select', 'Select', photos.get(effSelect)],
      ['candidate', 'Candidate', photos.get(effCandidate)],
    ];
    body =
      sides[0][2] && sides[1][2] ? (
        <div className="stack-viewer__compare">
          <div className="stack-viewer__sides">
            {sides.map(([side, name, photo]) => (
              <button
                key={side}
                type="button"
                className={`compare-side${pair.active === side ? ' compare-side--active' : ''}`}
                aria-pressed={pair.active === side}
                aria-label={`${name}: ${photo!.name}, ${stateBadge(photo!).text}`}
                title={photo!.name}
                onClick={() => pressSide(side)}
              >
                <span className="compare-side__head">
                  <span>{name}</span>
                  <StateBadge photo={photo!} />
                </span>
                <span className="compare-side__picture">
                  <ViewerImage jobId={jobId} photo={photo!} sharp lazy={false} />
                </span>
                <span className="compare-side__name mono">{photo!.name}</span>
              </button>
            ))}
          </div>
          <button type="button" className="button stack-viewer__swap" title="Make the Candidate the Select (↑)" onClick={swap}>
            <NamedIcon name="compare" />
            Swap
          </button>
        </div>
      ) : null;
  } else body = <Survey jobId={jobId} frames={frames} currentId={shownId} onPress={show} />;

  return (
    <dialog ref={dialog} className="stack-viewer" aria-labelledby={titleId} tabIndex={-1} onClick={(event) => {
      if (event.target === dialog.current) close();
    }}>
      <div className="stack-viewer__surface">
        <header className="stack-viewer__head">
          <div className="stack-viewer__titles">
            <span className="caption">Stack · {formatCount(frames.length)} frames</span>
            <h2 id={titleId} className="mono">
              {current?.name ?? ''}
            </h2>
            <span className="caption">{current ? `Frame ${formatCount(place + 1)} of ${formatCount(frames.length)}` : ''}</span>
          </div>
          <div className="stack-viewer__tools">
            <ViewSwitch
              ariaLabel="Stack view"
              iconOnly
              value={mode}
              onChange={setMode}
              options={MODES.map(({ value, label, icon }) => ({ value, label, icon }))}
            />
            <ShortcutsHelp open={helpOpen} onOpenChange={setHelpOpen} keys={STACK_VIEWER_KEYS} />
            <button type="button" className="icon-button" aria-label="Close stack viewer" title="Close (Esc)" onClick={close}>
              <NamedIcon name="close" />
            </button>
          </div>
        </header>
        <div className={`stack-viewer__body stack-viewer__body--${mode}`}>{body}</div>
        <footer className="stack-viewer__foot">
          <div className="stack-viewer__acted">
            {acted && (
              <>
                <StateBadge photo={acted} />
                <span className="mono stack-viewer__acted-name">{acted.name}</span>
              </>
            )}
          </div>
          <div className="stack-viewer__turns" role="group" aria-label="Rotate photo">
            <button type="button" className="icon-button stack-viewer__turn" aria-label="Rotate left" title="Rotate left ([)" disabled={!acted} onClick={() => acted && rotate(acted.id, -1)}>
              <Icon name="rotateCcw" size={16} />
            </button>
            <button type="button" className="icon-button stack-viewer__turn" aria-label="Rotate right" title="Rotate right (])" disabled={!acted} onClick={() => acted && rotate(acted.id, 1)}>
              <Icon name="rotateCw" size={16} />
            </button>
          </div>
          <div className="stack-viewer__decisions">
            <button type="button" className="button primary cull-action cull-action--keeper" aria-pressed={acted?.state === 'keeper'} title="Keep (P)" disabled={!acted} onClick={() => decide('keeper')}>
              <Icon name="check" size={14} />
              Keep
            </button>
            <button type="button" className="button cull-action cull-action--look" aria-pressed={acted?.state === 'look'} title="Needs a look (U)" disabled={!acted} onClick={() => decide('look')}>
              <Icon name="eye" size={14} />
              Look
            </button>
            <button type="button" className="button cull-action cull-action--reject" aria-pressed={acted?.state === 'reject'} title="Reject (X)" disabled={!acted} onClick={() => decide('reject')}>
              <Icon name="close" size={14} />
              Reject
            </button>
          </div>
          <span className="caption stack-viewer__hint">Z undoes · P / X / U set the state</span>
        </footer>
      </div>
    </dialog>
  );
}

export function StateBadge({ photo }: { photo: Pick<CullPhoto, 'state' | 'overridden'> }) {
  const { text, tone } = stateBadge(photo);
  return (
    <span className={`status-chip tone-${tone} stack-viewer__badge`}>
      <span className={`dot dot-${tone}`} />
      {text}
    </span>
  );
}

export interface ViewerImageProps {
  jobId: string;
  photo: CullPhoto;
  sharp: boolean;
  lazy: boolean;
}

/** A frame fitted whole into its box: its sharp large preview once known, its thumbnail until then. */
export function ViewerImage({ jobId, photo, sharp, lazy }: ViewerImageProps) {
  const { backend } = useCullShared();
  const path = useLargePreview(jobId, photo, DEFAULT_EDGE, sharp);
  // The large preview comes turned by the back end; the thumbnail is turned here.
  const url = path ? backend.previewSrc(path) : photo.thumb ? backend.previewSrc(photo.thumb) : null;
  const image = useDecodedImage(url, path ? 0 : quarterTurns(photo) * 90, photo.name, photo.id);
  if (!image) {
    return (
      <span className="viewer-image viewer-image--empty">
        <Icon name="image" size={28} />
      </span>
    );
  }
  return (
    <span className="viewer-image">
      <img
        className={image.rotation % 180 !== 0 ? 'viewer-image__img viewer-image__img--quarter' : 'viewer-image__img'}
        src={image.url}
        alt={image.alt}
        loading={lazy ? 'lazy' : 'eager'}
        decoding="async"
        draggable={false}
        style={image.rotation !== 0 ? { transform: `rotate(${image.rotation}deg)` } : undefined}
      />
    </span>
  );
}

interface GridTileProps {
  jobId: string;
  photo: CullPhoto;
  current: boolean;
  onPress: () => void;
  onOpen: () => void;
}

function GridTile({ jobId, photo, current, onPress, onOpen }: GridTileProps) {
  return (
    <button
      type="button"
      className={`stack-tile stack-tile--${photo.state}${current ? ' stack-tile--current' : ''}`}
      style={{ '--ratio': frameRatio(photo) } as CSSProperties}
      aria-label={photo.name}
      title={photo.name}
      aria-pressed={current}
      {...{ [PHOTO_SURFACE]: '' }}
      data-photo-id={photo.id}
      onClick={onPress}
      onDoubleClick={onOpen}
    >
      <span className="stack-tile__picture">
        <ViewerImage jobId={jobId} photo={photo} sharp={false} lazy />
        <span className="stack-tile__mark">
          <StateMark state={photo.state} />
        </span>
      </span>
      <span className="stack-tile__bar">
        <span className="mono stack-tile__name">{photo.name}</span>
        <StateBadge photo={photo} />
      </span>
    </button>
  );
}

function Survey({ jobId, frames, currentId, onPress }: { jobId: string; frames: CullPhoto[]; currentId: number | null; onPress: (id: number) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ width: number; height: number } | null>(null);
  useEffect(() => {
    const element = box.current;
    if (!element) return;
    return observeSize(element, (width, height) => setSize({ width, height }));
  }, []);
  // As many columns as show every frame largest; the cells stay at least 140 pixels wide.
  const layout = size ? surveyLayout(frames.length, size.width, size.height, SURVEY_GAP) : null;
  return (
    <div className="stack-viewer__survey" ref={box}>
      <div className="stack-viewer__survey-grid" role="group" aria-label="Stack frames" style={layout ? ({ '--columns': layout.columns, '--cell': `${layout.cell}px` } as CSSProperties) : undefined}>
        {frames.map((frame) => {
          const badge = stateBadge(frame);
          const isCurrent = frame.id === currentId;
          return (
            <button
              key={frame.id}
              type="button"
              className={`survey-cell stack-tile--${frame.state}${isCurrent ? ' survey-cell--current' : ''}`}
              aria-label={`${frame.name}, ${badge.text}`}
              title={frame.name}
              aria-pressed={isCurrent}
              data-photo-id={frame.id}
              onClick={() => onPress(frame.id)}
            >
              <ViewerImage jobId={jobId} photo={frame} sharp lazy />
              <span className="survey-cell__badge">
                <StateBadge photo={frame} />
              </span>
              <span className="stack-tile__mark">
                <StateMark state={frame.state} />
              </span>
            </button>
          );
        })}
      </div>
    </div>
  );
}
