// The approve mode of a review job's tab: the held stills in a rail, the current one large, the
// tools that turn and straighten them, and the one step that sends them to the client's gallery.
// Approving cannot be undone, so every way to it (the button, Enter) acts only on what the user
// chose: keys that a focused control owns stay with it, and nothing approves while an edit runs.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { MouseEvent as ReactMouseEvent } from 'react';
import type { ApproveViewProps } from '../job/modes';
import type { ReviewItem } from '../backend/types';
import { Button } from '../components/Button';
import { Icon, NamedIcon } from '../components/icons';
import { ViewSwitch } from '../components/ViewSwitch';
import { useViewActive } from '../components/ViewActive';
import { fileName, formatCount } from '../lib/format';
import { PHOTO_SURFACE, useScreenKeys } from '../lib/keys';
import { formatAngle, imageLayout } from './frame';
import './approve.css';

type Filter = 'waiting' | 'approved' | 'all';
type Pose = { rotate: number; straighten: number };
type Rule = (stored: Pose) => Pose;

/** The wait after opening and after each new preview before the list is read again. */
export const RELOAD_DELAY_MS = 300;
// A suggested angle this close to the stored one is not worth a new render.
const LEVEL_TOLERANCE = 0.05;
// The slider keys that change its value; releasing one applies the angle.
const SLIDER_VALUE_KEYS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', 'Home', 'End', 'PageUp', 'PageDown']);

const samePose = (a: Pose, b: Pose) => a.rotate === b.rotate && Math.abs(a.straighten - b.straighten) < 1e-9;
const passes = (item: ReviewItem, filter: Filter) => filter === 'all' || item.approved === (filter === 'approved');
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/** The latest value of `value`, for handlers that must stay the same function across renders. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  useEffect(() => {
    ref.current = value;
  });
  return ref;
}

export function ApproveView({ backend, jobId, readyCount }: ApproveViewProps) {
  const active = useViewActive();
  const [items, setItemsState] = useState<ReviewItem[]>([]);
  const [filter, setFilter] = useState<Filter>('waiting');
  const [current, setCurrent] = useState<number | null>(null);
  const [ticked, setTicked] = useState<ReadonlySet<number>>(() => new Set());
  const [anchor, setAnchor] = useState<number | null>(null);
  const [edit, setEdit] = useState<Pose & { fileId: number | null }>({ fileId: null, rotate: 0, straighten: 0 });
  const [imageSize, setImageSize] = useState<{ fileId: number; width: number; height: number } | null>(null);
  const [dragging, setDragging] = useState(false);
  const [saving, setSavingState] = useState(false);
  const [autoStraightened, setAutoStraightened] = useState<ReadonlySet<number>>(() => new Set());
  const [status, setStatus] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);

  // The requests read these between their awaits, so they always see what the back end confirmed last.
  const itemsRef = useRef(items);
  const savingRef = useRef(false);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);
  const setItems = useCallback((next: (previous: ReviewItem[]) => ReviewItem[]) => {
    itemsRef.current = next(itemsRef.current);
    setItemsState(itemsRef.current);
  }, []);
  const setSaving = useCallback((value: boolean) => {
    savingRef.current = value;
    setSavingState(value);
  }, []);
  // A slider released (or double-clicked) while a request runs: applied as soon as it ends, so
  // quick presses of an arrow key add up instead of being lost.
  const pending = useRef<(() => void) | null>(null);
  const draggingRef = useRef(false);

  // ----- loading -----
  // Counts the edits and approvals the back end confirmed. A list read before the latest of them
  // was confirmed may still show the old values (an approved still as waiting, a turn undone), so
  // such an answer is dropped and the list is read again.
  const confirmed = useRef(0);
  const loadSeq = useRef(0);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const scheduleLoad = useCallback(() => {
    clearTimeout(timer.current);
    timer.current = setTimeout(() => {
      const seq = ++loadSeq.current;
      const confirmedAtCall = confirmed.current;
      backend.reviewItems(jobId).then(
        (list) => {
          if (!alive.current || seq !== loadSeq.current) return;
          if (confirmed.current !== confirmedAtCall) scheduleLoad();
          else setItems(() => list);
        },
        (err) => {
          if (alive.current && seq === loadSeq.current) setError(errorText(err));
        },
      );
    }, RELOAD_DELAY_MS);
  }, [backend, jobId, setItems]);
  useEffect(() => {
    scheduleLoad();
  }, [scheduleLoad, readyCount]);
  useEffect(() => () => clearTimeout(timer.current), []);

  // ----- derived -----
  const visible = useMemo(() => items.filter((item) => passes(item, filter)), [items, filter]);
  const waitingCount = useMemo(() => items.reduce((n, item) => n + (item.approved ? 0 : 1), 0), [items]);
  const approvedCount = items.length - waitingCount;
  const shownId = visible.some((item) => item.fileId === current) ? current : (visible[0]?.fileId ?? null);
  if (shownId !== current) setCurrent(shownId);
  const currentItem = shownId === null ? null : (visible.find((item) => item.fileId === shownId) ?? null);
  if (edit.fileId !== shownId) {
    setEdit({ fileId: shownId, rotate: currentItem?.rotate ?? 0, straighten: currentItem?.straighten ?? 0 });
    if (!saving) setStatus(null);
  }
  const targets = useMemo(() => {
    const chosen = items.filter((item) => ticked.has(item.fileId) && !item.approved);
    if (chosen.length > 0) return chosen;
    return currentItem && !currentItem.approved ? [currentItem] : [];
  }, [items, ticked, currentItem]);
  const anyTicked = ticked.size > 0;
  // Tools without a target are disabled outright; while a request runs they only refuse, so a
  // focused button keeps the focus instead of handing Enter to the page.
  const noTargets = targets.length === 0;
  const tickedWaiting = useMemo(() => items.filter((item) => ticked.has(item.fileId) && !item.approved), [items, ticked]);

  const latest = useLatest({ visible, ticked, anchor, targets, shownId, tickedWaiting, items });

  // ----- ticking -----
  const toggle = useCallback((fileId: number, range: boolean) => {
    const { visible: list, anchor: from } = latest.current;
    setTicked((previous) => {
      const next = new Set(previous);
      const start = from === null ? -1 : list.findIndex((item) => item.fileId === from);
      const end = list.findIndex((item) => item.fileId === fileId);
      if (range && start >= 0 && end >= 0) {
        for (let i = Math.min(start, end); i <= Math.max(start, end); i++) next.add(list[i].fileId);
      } else if (next.has(fileId)) next.delete(fileId);
      else next.add(fileId);
      return next;
    });
    setAnchor(fileId);
  }, [latest]);

  const selectAll = () => {
    const everyTicked = visible.every((item) => ticked.has(item.fileId));
    setTicked(everyTicked ? new Set() : new Set([...ticked, ...visible.map((item) => item.fileId)]));
  };

  const pick = useCallback(
    (fileId: number, event: ReactMouseEvent) => {
      if (event.ctrlKey || event.metaKey || event.shiftKey) toggle(fileId, event.shiftKey);
      else setCurrent(fileId);
    },
    [toggle],
  );

  // ----- editing -----
  // Ends a request: runs a slider release that waited for it, or else shows the current still as
  // the back end holds it.
  const finish = () => {
    if (!alive.current) return;
    setSaving(false);
    const next = pending.current;
    pending.current = null;
    if (next) next();
    else if (!draggingRef.current) storedPoseOfShown();
  };

  const showPose = useCallback((fileId: number, pose: Pose) => {
    setEdit((shown) => (shown.fileId === fileId ? { fileId, rotate: pose.rotate, straighten: pose.straighten } : shown));
  }, []);
  const storedPoseOfShown = useCallback(() => {
    setEdit((shown) => {
      const stored = itemsRef.current.find((item) => item.fileId === shown.fileId);
      return stored ? { fileId: shown.fileId, rotate: stored.rotate, straighten: stored.straighten } : shown;
    });
  }, []);

  const applyEdit = async (rule: Rule) => {
    if (savingRef.current || targets.length === 0) return;
    const ids = targets.map((item) => item.fileId);
    setSaving(true);
    setError(null);
    try {
      for (const fileId of ids) {
        const stored = itemsRef.current.find((item) => item.fileId === fileId);
        if (!stored) continue;
        const next = rule(stored);
        if (samePose(next, stored)) continue;
        const updated = await backend.editPhoto(jobId, fileId, next.rotate, next.straighten);
        confirmed.current += 1;
        if (!alive.current) return;
        setItems((list) => list.map((item) => (item.fileId === fileId ? updated : item)));
        setAutoStraightened((auto) => {
          if (!auto.has(fileId)) return auto;
          const rest = new Set(auto);
          rest.delete(fileId);
          return rest;
        });
        showPose(fileId, updated);
      }
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      finish();
    }
  };

  const rotateBy = (quarter: number) => applyEdit((pose) => ({ ...pose, rotate: (pose.rotate + quarter) % 4 }));
  const sliderRef = useRef<HTMLInputElement>(null);
  const applySlider = () => {
    if (savingRef.current) {
      pending.current = () => releaseSlider.current();
      return;
    }
    const value = Number(sliderRef.current?.value ?? edit.straighten);
    // A shown still that is not among the ones edited goes back to what it holds.
    if (!targets.some((item) => item.fileId === shownId)) storedPoseOfShown();
    void applyEdit((pose) => ({ ...pose, straighten: value }));
  };
  const releaseSlider = useLatest(applySlider);
  const level = () => {
    if (savingRef.current) pending.current = () => levelLatest.current();
    else void applyEdit((pose) => ({ ...pose, straighten: 0 }));
  };
  const levelLatest = useLatest(level);
  useEffect(() => {
    if (!dragging) return;
    const release = () => {
      draggingRef.current = false;
      setDragging(false);
      releaseSlider.current();
    };
    window.addEventListener('pointerup', release);
    window.addEventListener('pointercancel', release);
    return () => {
      window.removeEventListener('pointerup', release);
      window.removeEventListener('pointercancel', release);
    };
  }, [dragging, releaseSlider]);

  // ----- automatic levelling -----
  const autoLevel = async () => {
    if (savingRef.current) return;
    const photos = ticked.size > 0 ? tickedWaiting : items.filter((item) => !item.approved);
    if (photos.length === 0) return;
    setSaving(true);
    setError(null);
    setStatus(`Measuring ${formatCount(photos.length)} ${photos.length === 1 ? 'photo' : 'photos'}…`);
    try {
      const answers = await backend.suggestLevel(
        jobId,
        photos.map((item) => item.fileId),
      );
      let straightened = 0;
      let unclear = 0;
      for (const { fileId, angle } of answers) {
        const stored = itemsRef.current.find((item) => item.fileId === fileId);
        if (!stored || typeof angle !== 'number' || !Number.isFinite(angle)) {
          unclear += 1;
          continue;
        }
        if (Math.abs(angle - stored.straighten) <= LEVEL_TOLERANCE + 1e-9) continue;
        const updated = await backend.editPhoto(jobId, fileId, stored.rotate, angle);
        confirmed.current += 1;
        if (!alive.current) return;
        setItems((list) => list.map((item) => (item.fileId === fileId ? updated : item)));
        setAutoStraightened((auto) => new Set(auto).add(fileId));
        showPose(fileId, updated);
        straightened += 1;
      }
      if (!alive.current) return;
      const done = straightened > 0 ? `Straightened ${formatCount(straightened)}` : 'Nothing needed straightening';
      setStatus(unclear > 0 ? `${done} · ${formatCount(unclear)} had no clear lines` : done);
    } catch (err) {
      if (!alive.current) return;
      setError(errorText(err));
      setStatus(null);
    } finally {
      finish();
    }
  };

  // ----- approving -----
  const approve = async () => {
    // Never while an edit runs: the stills would leave before their turns were saved.
    if (savingRef.current) return;
    const ids = targets.map((item) => item.fileId);
    if (ids.length === 0) return;
    setError(null);
    setSaving(true);
    try {
      await backend.approvePhotos(jobId, ids);
      confirmed.current += 1;
      if (!alive.current) return;
      const sent = new Set(ids);
      setItems((list) => list.map((item) => (sent.has(item.fileId) ? { ...item, approved: true } : item)));
      setTicked(new Set());
    } catch (err) {
      if (alive.current) setError(errorText(err));
    } finally {
      // A slider released meanwhile meant the stills it had as targets, not the ones after these.
      pending.current = null;
      finish();
    }
  };

  // ----- keyboard -----
  const railRef = useRef<HTMLDivElement>(null);
  const move = (step: number) => {
    const at = visible.findIndex((item) => item.fileId === shownId);
    const next = visible[Math.min(visible.length - 1, Math.max(0, at + step))];
    if (next) setCurrent(next.fileId);
  };
  useScreenKeys((event) => {
    switch (event.key) {
      case 'ArrowDown':
      case 'ArrowRight':
        move(1);
        break;
      case 'ArrowUp':
      case 'ArrowLeft':
        move(-1);
        break;
      case 'Enter':
        // A held key repeats; approving is taken only from a fresh press.
        if (!event.repeat) void approve();
        break;
      case ' ':
        if (shownId !== null) toggle(shownId, event.shiftKey);
        break;
      default:
        return;
    }
    event.preventDefault();
  }, active);

  // The current still is kept in view, and keeps the focus when the focus was on the rail's stills.
  useEffect(() => {
    const rail = railRef.current;
    if (!rail || shownId === null) return;
    const still = rail.querySelector<HTMLElement>(`[data-file-id="${shownId}"]`);
    if (!still) return;
    const focused = document.activeElement;
    if (focused instanceof HTMLElement && focused !== still && focused.hasAttribute(PHOTO_SURFACE) && rail.contains(focused)) {
      still.focus({ preventScroll: true });
    }
    still.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [shownId]);

  // ----- layout -----
  const everyVisibleTicked = visible.length > 0 && visible.every((item) => ticked.has(item.fileId));
  const busy = saving || undefined;
  let caption: string;
  if (status) caption = status;
  else if (saving) caption = 'Saving…';
  else if (anyTicked) caption = `${formatCount(targets.length)} selected`;
  else caption = currentItem ? fileName(currentItem.name) : '';
  const onPick = useLatest(pick);
  const onTick = useLatest(toggle);
  const stablePick = useCallback((fileId: number, event: ReactMouseEvent) => onPick.current(fileId, event), [onPick]);
  const stableTick = useCallback((fileId: number, range: boolean) => onTick.current(fileId, range), [onTick]);

  return (
    <div className="approve" tabIndex={-1}>
      <aside className="approve-rail" aria-label="Stills">
        <div className="approve-rail__head">
          <h2 className="approve-rail__title">Stills</h2>
          <ViewSwitch<Filter>
            ariaLabel="Show"
            fill
            value={filter}
            onChange={setFilter}
            options={[
              { value: 'waiting', label: `Waiting ${formatCount(waitingCount)}`, icon: 'image' },
              { value: 'approved', label: `Approved ${formatCount(approvedCount)}`, icon: 'check' },
              { value: 'all', label: 'All', icon: 'layers' },
            ]}
          />
          <div className="approve-rail__select">
            <label className="approve-check">
              <input type="checkbox" checked={everyVisibleTicked} disabled={visible.length === 0} onChange={selectAll} />
              Select all
            </label>
            {anyTicked && <span className="caption">{formatCount(ticked.size)} selected</span>}
          </div>
        </div>
        {visible.length > 0 ? (
          <div ref={railRef} className="approve-stills" role="listbox" aria-multiselectable="true" aria-label="Stills">
            {visible.map((item) => (
              <Still
                key={item.fileId}
                item={item}
                src={item.previewPath ? backend.previewSrc(item.previewPath, `${item.rotate}_${item.straighten}`) : null}
                ticked={ticked.has(item.fileId)}
                current={item.fileId === shownId}
                auto={autoStraightened.has(item.fileId)}
                onPick={stablePick}
                onTick={stableTick}
              />
            ))}
          </div>
        ) : (
          <p className="caption approve-rail__empty">{items.length > 0 ? 'Nothing here.' : 'Stills appear here as their previews are made.'}</p>
        )}
      </aside>

      <section className="approve-main" aria-label="Current still">
        <Stage
          item={currentItem}
          pose={edit}
          src={currentItem?.basePath ? backend.previewSrc(currentItem.basePath) : null}
          natural={imageSize && imageSize.fileId === shownId ? imageSize : null}
          grid={dragging}
          onLoad={setImageSize}
        />

        <div className="approve-tools" role="toolbar" aria-label="Edit">
          <Button size="toolbar" disabled={noTargets} aria-disabled={busy} onClick={() => void rotateBy(3)}>
            <Icon name="rotateCcw" size={14} /> Rotate left
          </Button>
          <Button size="toolbar" disabled={noTargets} aria-disabled={busy} onClick={() => void rotateBy(1)}>
            <Icon name="rotateCw" size={14} /> Rotate right
          </Button>
          <label className="approve-slider">
            <span className="caption">Straighten</span>
            <input
              ref={sliderRef}
              type="range"
              aria-label="Straighten"
              min={-45}
              max={45}
              step={0.1}
              value={edit.straighten}
              disabled={noTargets}
              aria-disabled={busy}
              onChange={(event) => setEdit((shown) => ({ ...shown, straighten: Number(event.target.value) }))}
              onPointerDown={() => {
                draggingRef.current = true;
                setDragging(true);
              }}
              onKeyUp={(event) => {
                if (SLIDER_VALUE_KEYS.has(event.key)) applySlider();
              }}
              onDoubleClick={level}
            />
            <output className="approve-slider__value mono">{formatAngle(edit.straighten)}</output>
          </label>
          <Button size="toolbar" disabled={noTargets} aria-disabled={busy} onClick={() => void applyEdit(() => ({ rotate: 0, straighten: 0 }))}>
            Reset
          </Button>
          <Button
            size="toolbar"
            disabled={waitingCount === 0}
            aria-disabled={busy}
            title={anyTicked ? 'Straighten the selected stills automatically' : 'Straighten every waiting still automatically'}
            onClick={() => void autoLevel()}
          >
            <Icon name="level" size={14} /> {anyTicked ? `Auto straighten ${formatCount(tickedWaiting.length)}` : 'Auto straighten all'}
          </Button>
          <span className="caption approve-tools__caption" aria-live="polite">
            {caption}
          </span>
          <Button
            variant="primary"
            size="toolbar"
            disabled={noTargets}
            aria-disabled={busy}
            onClick={() => void approve()}
          >
            <NamedIcon name="check" /> {targets.length > 1 ? `Approve ${formatCount(targets.length)}` : 'Approve'}
          </Button>
        </div>
        {error && (
          <p className="vusk-alert" role="alert">
            {error}
          </p>
        )}
        <p className="caption approve-hint">
          ↑ ↓ move · Space select · Ctrl/Shift-click to pick several · Enter approve · double-click the slider to level
        </p>
      </section>
    </div>
  );
}

interface StillProps {
  item: ReviewItem;
  src: string | null;
  ticked: boolean;
  current: boolean;
  auto: boolean;
  onPick: (fileId: number, event: ReactMouseEvent) => void;
  onTick: (fileId: number, range: boolean) => void;
}

// One still of the rail. Memoised on its own values, so a tick or an edit redraws only the stills
// it changes, even in a rail of thousands.
const Still = memo(function Still({ item, src, ticked, current, auto, onPick, onTick }: StillProps) {
  const name = fileName(item.name);
  const classes = ['approve-still'];
  if (current) classes.push('is-current');
  if (ticked) classes.push('is-ticked');
  return (
    <div
      className={classes.join(' ')}
      role="option"
      aria-selected={ticked}
      aria-current={current || undefined}
      aria-label={name}
      tabIndex={current ? 0 : -1}
      data-file-id={item.fileId}
      {...{ [PHOTO_SURFACE]: '' }}
      onClick={(event) => onPick(item.fileId, event)}
    >
      <div className="approve-still__thumb">
        {src ? <img src={src} alt="" loading="lazy" decoding="async" draggable={false} /> : <Icon name="image" size={20} />}
        <input
          type="checkbox"
          className="approve-still__tick"
          aria-label={`Select ${name}`}
          checked={ticked}
          onClick={(event) => event.stopPropagation()}
          onChange={(event) => onTick(item.fileId, (event.nativeEvent as MouseEvent).shiftKey === true)}
        />
        {auto && !item.approved && (
          <span className="approve-badge approve-badge--auto" title={`Auto straightened ${formatAngle(item.straighten)}`}>
            auto
          </span>
        )}
        {item.approved && (
          <span className="approve-badge approve-badge--approved" title="Approved" aria-label="Approved">
            <NamedIcon name="check" />
          </span>
        )}
      </div>
      <span className="approve-still__name">{name}</span>
    </div>
  );
});

interface StageProps {
  item: ReviewItem | null;
  pose: Pose;
  src: string | null;
  natural: { width: number; height: number } | null;
  grid: boolean;
  onLoad: (size: { fileId: number; width: number; height: number }) => void;
}

function Stage({ item, pose, src, natural, grid, onLoad }: StageProps) {
  if (!item) return <div className="approve-stage" />;
  const stamp = item.approved && (
    <p className="approve-stamp" role="status">
      <NamedIcon name="check" /> Approved · sent to the gallery
    </p>
  );
  if (!src) {
    return (
      <div className="approve-stage">
        <p className="caption approve-stage__waiting">Waiting for the first preview…</p>
        {stamp}
      </div>
    );
  }
  const layout = imageLayout(natural, pose.rotate, pose.straighten);
  return (
    <div className="approve-stage">
      <div className="approve-frame" style={{ aspectRatio: layout.ratio, ['--ratio' as string]: layout.ratio }}>
        <img
          key={item.fileId}
          className="approve-frame__image"
          src={src}
          alt={fileName(item.name)}
          draggable={false}
          style={{ width: `${layout.widthPercent}%`, transform: layout.transform }}
          onLoad={(event) =>
            onLoad({ fileId: item.fileId, width: event.currentTarget.naturalWidth, height: event.currentTarget.naturalHeight })
          }
        />
        {grid && <div className="approve-frame__grid" aria-hidden="true" />}
      </div>
      {stamp}
    </div>
  );
}
