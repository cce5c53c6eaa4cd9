// The cull screen of a culled job: the AI's proposal kept live while photos are copied, scored and
// judged, decided photo by photo from the keyboard, narrowed by filters or a Selects search.
//
// Decision and rotation calls run beside the loads, so answers may cross. The screen keeps them in
// order: a load answer counts only when no decision or rotation was in flight at any moment between
// its request and its answer; decision and rotation answers apply in sending order with the
// decisions still in flight applied again over each; a failed decision takes back only its own
// photo's change; and after any dropped answer or failure one forced load follows once nothing is
// in flight.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { PointerEvent as ReactPointerEvent, RefObject } from 'react';
import type { CullPhoto, CullStack, CullState, CullView as CullRecord } from '../backend/types';
import { useViewActive } from '../components/ViewActive';
import { ViewSwitch } from '../components/ViewSwitch';
import { SelectMenu } from '../components/SelectMenu';
import { Icon } from '../components/icons';
import { formatCount } from '../lib/format';
import { useScreenKeys } from '../lib/keys';
import type { CullViewProps } from '../job/modes';
import { CullCounters } from './CullCounters';
import { judgeWait, scoringWait } from './modelWait';
import type { ModelWait } from './modelWait';
import {
  GRID_KEY, NO_FILTERS, PANEL_DEFAULT, PANEL_KEY, PANEL_MAX, PANEL_MIN, SIZES, applyLocalState, clampPanel, fillPeopleCounts,
  flatList, loadStored, loupeFrames, matches, mergeCullView, momentName, readGridPrefs, readPanelWidth, shownStacks,
  stackCover, stackFrames, store, visibleMap, zoomSize,
} from './rules';
import type { CullFilters, CullGridPrefs, CullLayout, PeopleFilter, PhotoMap, ShapeFilter, StateFilter } from './rules';
import { SelectsSearch } from './SelectsSearch';
import { CULL_KEYS, ShortcutsHelp } from './ShortcutsHelp';
import { StateMark } from './StateMark';
import { CullGrid } from './CullGrid';
import { CullLoupe } from './CullLoupe';
import { CullSharedContext, largePreviewCache } from './largePreviews';
import type { CullShared } from './largePreviews';
import { SelectedPhotoPanel } from './SelectedPhotoPanel';
import { StackViewer } from './StackViewer';
import './cull.css';

const LOAD_PERIOD_MS = 4000;
const TRAILING_MS = 50;
const SCROLL_HOLD_MS = 1200;
const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

/**
 * The stack the viewer shows, held by its id and by the photo the viewer shows as current: stack
 * ids are places in the record's order and move when a photo sorting earlier arrives, so a new
 * record is searched for the stack that still holds that photo.
 */
interface OpenStack {
  id: number;
  /** The photo shown as current; none until the first draw. */
  shown: number | null;
  /** Counts openings: each starts the viewer afresh. */
  opening: number;
}

interface PendingDecision {
  id: number;
  state: CullState | null;
}

export function CullView({ backend, jobId, snapshot, cullTick, handoff, setError }: CullViewProps) {
  const [record, setRecordState] = useState<CullRecord | null>(null);
  const held = useRef<CullRecord | null>(null);
  const setRecord = useCallback((next: CullRecord) => {
    held.current = next;
    setRecordState(next);
  }, []);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [filters, setFilters] = useState<CullFilters>(NO_FILTERS);
  const [searchIds, setSearchIds] = useState<Set<number> | null>(null);
  const [selected, setSelected] = useState<number | null>(null);
  const [prefs, setPrefsState] = useState<CullGridPrefs>(() => readGridPrefs(loadStored(GRID_KEY)));
  const [panelWidth, setPanelWidthState] = useState(() => readPanelWidth(loadStored(PANEL_KEY)));
  const [helpOpen, setHelpOpen] = useState(false);
  const [openStackState, setOpenStack] = useState<OpenStack | null>(null);
  const openings = useRef(0);
  const focusBefore = useRef<Element | null>(null);
  const focusOwed = useRef(false);
  const returnLayout = useRef<CullLayout>('grid');
  const root = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const active = useViewActive();

  const closeStack = useCallback(() => {
    setOpenStack(null);
    focusOwed.current = true;
  }, []);
  // The focus goes back once the viewer has left the page: while it is modal the rest is inert.
  useEffect(() => {
    if (openStackState !== null || !focusOwed.current) return;
    focusOwed.current = false;
    const back = focusBefore.current;
    focusBefore.current = null;
    if (back instanceof HTMLElement && back.isConnected) back.focus();
  }, [openStackState]);

  const setPrefs = useCallback((change: Partial<CullGridPrefs>) => {
    setPrefsState((old) => {
      const next = { ...old, ...change };
      store(GRID_KEY, JSON.stringify(next));
      return next;
    });
  }, []);
  const setPanelWidth = useCallback((width: number) => {
    const next = clampPanel(width);
    store(PANEL_KEY, String(next));
    setPanelWidthState(next);
  }, []);

  // ----- loading -----
  const visible = useCallback(() => {
    const element = root.current;
    return !document.hidden && element !== null && element.isConnected && element.closest('[hidden]') === null;
  }, []);
  const loading = useRef(false);
  const lastLoad = useRef(-Infinity);
  const lastScroll = useRef(-Infinity);
  const alive = useRef(true);
  // Decision and rotation calls: how many are in flight, a count of those ever started, the order
  // numbers of sent and applied answers, and the local decisions still waiting for their answer.
  const mutating = useRef(0);
  const mutationsStarted = useRef(0);
  const sentOrder = useRef(0);
  const appliedOrder = useRef(0);
  const pending = useRef(new Map<number, PendingDecision>());
  const lastTurn = useRef(new Map<number, { value: number; inFlight: number }>());
  const reloadOwed = useRef(false);

  const load = useCallback(
    (force: boolean) => {
      if (loading.current) return;
      const now = Date.now();
      if (!force && (now - lastLoad.current < LOAD_PERIOD_MS || now - lastScroll.current < SCROLL_HOLD_MS)) return;
      lastLoad.current = now;
      loading.current = true;
      const quietAtStart = mutating.current === 0;
      const startedBefore = mutationsStarted.current;
      backend
        .cullView(jobId)
        .then(
          (answer) => {
            if (!alive.current) return;
            // A record built while a decision was on its way may show the old decision.
            if (quietAtStart && mutationsStarted.current === startedBefore && mutating.current === 0) {
              setRecord(mergeCullView(answer, held.current));
              setLoadError(null);
            } else reloadOwed.current = true;
          },
          (err) => {
            if (alive.current) setLoadError(errorText(err));
          },
        )
        .finally(() => {
          loading.current = false;
          if (alive.current && reloadOwed.current && mutating.current === 0) {
            reloadOwed.current = false;
            load(true);
          }
        });
    },
    [backend, jobId, setRecord],
  );

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Every change of the job's progress or its cull: a load now if the period allows, and one more
  // once the period has passed, so the last change is never left unread.
  useEffect(() => {
    if (!visible()) return;
    load(false);
    const wait = Math.max(0, LOAD_PERIOD_MS - (Date.now() - lastLoad.current)) + TRAILING_MS;
    const timer = setTimeout(() => {
      if (visible()) load(true);
    }, wait);
    return () => clearTimeout(timer);
  }, [snapshot, cullTick, active, load, visible]);

  // A model that isn't ready sends no event while it downloads or fails, so the screen looks again
  // every period until the models it waits for can run.
  const waitsOnModel =
    record !== null && (scoringWait(record.counts, record.models) !== null || judgeWait(record.counts, record.models) !== null);
  useEffect(() => {
    if (!waitsOnModel) return;
    const timer = setInterval(() => {
      if (visible()) load(false);
    }, LOAD_PERIOD_MS + TRAILING_MS);
    return () => clearInterval(timer);
  }, [waitsOnModel, load, visible]);

  // Coming back (the tab shown again, the window or the document visible again): load at once.
  const wasActive = useRef(active);
  useEffect(() => {
    if (active && !wasActive.current && visible()) load(true);
    wasActive.current = active;
  }, [active, load, visible]);
  useEffect(() => {
    const again = () => {
      if (visible()) load(true);
    };
    const onScroll = () => {
      lastScroll.current = Date.now();
    };
    document.addEventListener('visibilitychange', again);
    window.addEventListener('focus', again);
    window.addEventListener('scroll', onScroll, { capture: true, passive: true });
    let observer: IntersectionObserver | null = null;
    if (typeof IntersectionObserver !== 'undefined' && root.current) {
      let seen = false;
      observer = new IntersectionObserver((entries) => {
        const shown = entries.some((entry) => entry.isIntersecting);
        if (shown && seen) again();
        seen = true;
      });
      observer.observe(root.current);
    }
    return () => {
      document.removeEventListener('visibilitychange', again);
      window.removeEventListener('focus', again);
      window.removeEventListener('scroll', onScroll, { capture: true });
      observer?.disconnect();
    };
  }, [load, visible]);

  // ----- decisions and turns -----
  const settle = useCallback(() => {
    mutating.current -= 1;
    if (mutating.current === 0 && reloadOwed.current && alive.current && !loading.current) {
      reloadOwed.current = false;
      load(true);
    }
  }, [load]);

  /** An answer of a decision or turn, in sending order, with the decisions still on their way over it. */
  const applyAnswer = useCallback(
    (order: number, answer: CullRecord) => {
      if (order < appliedOrder.current) {
        reloadOwed.current = true;
        return;
      }
      appliedOrder.current = order;
      let next = mergeCullView(answer, held.current);
      for (const decision of pending.current.values()) next = applyLocalState(next, decision.id, decision.state);
      setRecord(next);
      handoff.refresh();
    },
    [handoff, setRecord],
  );

  const setState = useCallback(
    (id: number, state: CullState | null) => {
      const current = held.current;
      if (current === null) return;
      const photo = current.photos.find((p) => p.id === id);
      if (!photo) return;
      const previous: CullState | null = photo.overridden ? photo.state : null;
      const order = ++sentOrder.current;
      pending.current.set(order, { id, state });
      mutating.current += 1;
      mutationsStarted.current += 1;
      setRecord(applyLocalState(current, id, state));
      backend.setCullState(jobId, id, state).then(
        (answer) => {
          pending.current.delete(order);
          if (alive.current) applyAnswer(order, answer);
          settle();
        },
        (err) => {
          pending.current.delete(order);
          if (alive.current) {
            // Only this call's own change goes back, unless a later decision on the photo replaced it.
            const later = [...pending.current.entries()].some(([o, d]) => o > order && d.id === id);
            if (!later && held.current) setRecord(applyLocalState(held.current, id, previous));
            setError(errorText(err));
            reloadOwed.current = true;
          }
          settle();
        },
      );
    },
    [applyAnswer, backend, jobId, setError, setRecord, settle],
  );

  const rotate = useCallback(
    (id: number, direction: -1 | 1) => {
      const current = held.current;
      const photo = current?.photos.find((p) => p.id === id);
      if (!photo) return;
      const turn = lastTurn.current.get(id);
      const from = turn && turn.inFlight > 0 ? turn.value : photo.rotate;
      const value = (from + (direction === -1 ? 3 : 1)) % 4;
      lastTurn.current.set(id, { value, inFlight: (turn?.inFlight ?? 0) + 1 });
      const order = ++sentOrder.current;
      mutating.current += 1;
      mutationsStarted.current += 1;
      const done = () => {
        const entry = lastTurn.current.get(id);
        if (entry) entry.inFlight -= 1;
        settle();
      };
      backend.setCullRotate(jobId, id, value).then(
        (answer) => {
          if (alive.current) applyAnswer(order, answer);
          done();
        },
        (err) => {
          if (alive.current) {
            setError(errorText(err));
            reloadOwed.current = true;
          }
          done();
        },
      );
    },
    [applyAnswer, backend, jobId, setError, settle],
  );

  // ----- what is shown -----
  const photoMap = useMemo<PhotoMap>(() => (record ? fillPeopleCounts(record.photos, record.stacks) : new Map()), [record]);
  const visibleIds = useMemo(() => visibleMap(photoMap, searchIds), [photoMap, searchIds]);
  const stacks = useMemo(() => (record ? shownStacks(record.stacks, visibleIds, filters) : []), [record, visibleIds, filters]);
  const flat = useMemo(() => (record ? flatList(record.photos, visibleIds, filters) : []), [record, visibleIds, filters]);
  const loupe = useMemo(() => loupeFrames(stacks, visibleIds, filters), [stacks, visibleIds, filters]);
  const stackOf = useCallback((id: number) => record?.stacks.find((stack) => stack.photoIds.includes(id)) ?? null, [record]);
  // The record's own photo objects, whose identity the merge keeps, for the memoised cards.
  const recordPhotos = useMemo(() => new Map<number, CullPhoto>(record?.photos.map((photo) => [photo.id, photo]) ?? []), [record]);
  const shownIds = useMemo(() => new Set(stacks.map((stack) => stack.id)), [stacks]);
  const shared = useMemo<CullShared>(() => ({ backend, cache: largePreviewCache(backend) }), [backend]);

  // The open stack: the stack of its id while that still holds the photo shown, else whichever
  // stack now holds it; none (the viewer closes) when no stack does.
  const viewerStack = useMemo(() => {
    if (openStackState === null || record === null) return null;
    const { id, shown } = openStackState;
    if (shown === null) return record.stacks.find((stack) => stack.id === id) ?? null;
    return record.stacks.find((stack) => stack.id === id && stack.photoIds.includes(shown)) ?? record.stacks.find((stack) => stack.photoIds.includes(shown)) ?? null;
  }, [openStackState, record]);
  const viewerCurrent = viewerStack === null ? null : selected !== null && viewerStack.photoIds.includes(selected) ? selected : viewerStack.bestId;
  useEffect(() => {
    if (openStackState === null) return;
    if (viewerStack === null) closeStack();
    else if (openStackState.id !== viewerStack.id || openStackState.shown !== viewerCurrent) {
      setOpenStack({ ...openStackState, id: viewerStack.id, shown: viewerCurrent });
    }
  }, [openStackState, viewerStack, viewerCurrent, closeStack]);

  // Keep a selection among what is shown.
  useEffect(() => {
    if (!record) return;
    const candidates = prefs.stacks ? stacks.flatMap((stack) => stack.photoIds) : flat;
    if (candidates.length === 0) {
      setSelected(null);
      return;
    }
    setSelected((current) => {
      if (current !== null && candidates.includes(current)) return current;
      if (prefs.stacks) {
        const cover = stackCover(stacks[0], visibleIds, filters);
        if (cover !== null) return cover;
      }
      return candidates[0];
    });
  }, [record, visibleIds, filters, stacks, flat, prefs.stacks]);

  const openLoupe = (id: number) => {
    setSelected(id);
    if (prefs.layout !== 'loupe') {
      returnLayout.current = prefs.layout;
      setPrefs({ layout: 'loupe' });
    }
  };
  // The selection may have been set just before in the same event (a frame's position button).
  const openStack = (stack: CullStack) => {
    setSelected((current) => (current !== null && stack.photoIds.includes(current) ? current : stack.bestId));
    focusBefore.current = document.activeElement;
    openings.current += 1;
    setOpenStack({ id: stack.id, shown: null, opening: openings.current });
  };
  const chooseLayout = (layout: CullLayout) => {
    if (layout === 'loupe' && prefs.layout !== 'loupe') returnLayout.current = 'grid';
    setPrefs({ layout });
  };

  const move = (direction: 'left' | 'right' | 'up' | 'down') => {
    if (selected === null || !record) return;
    const step = (list: number[], forward: boolean) => {
      const at = list.indexOf(selected);
      if (at === -1) return forward && list.length > 0 ? list[0] : null;
      const next = at + (forward ? 1 : -1);
      return next >= 0 && next < list.length ? list[next] : null;
    };
    const forward = direction === 'right' || direction === 'down';
    let next: number | null;
    if (!prefs.stacks) next = step(flat, forward);
    else {
      const stack = stackOf(selected);
      if (!stack) return;
      if (direction === 'left' || direction === 'right') {
        next = prefs.layout === 'loupe' ? step(loupe.map((frame) => frame.id), forward) : step(stackFrames(stack, visibleIds, filters), forward);
      } else {
        const at = stacks.findIndex((shown) => shown.id === stack.id);
        const target = at === -1 ? undefined : stacks[at + (forward ? 1 : -1)];
        next = target ? stackCover(target, visibleIds, filters) : null;
      }
    }
    if (next !== null) setSelected(next);
  };

  useScreenKeys((event) => {
    if (!visible()) return;
    const key = event.key.length === 1 ? event.key.toLowerCase() : event.key;
    const act = (run: () => void) => {
      event.preventDefault();
      run();
    };
    if (key === '?') return act(() => setHelpOpen((open) => !open));
    if (helpOpen) {
      if (key === 'Escape') act(() => setHelpOpen(false));
      return;
    }
    if (key === 'Escape') {
      if (prefs.layout === 'loupe') act(() => setPrefs({ layout: returnLayout.current }));
      return;
    }
    if ((key === '-' || key === '=' || key === '+') && prefs.layout === 'grid') {
      return act(() => setPrefs({ size: zoomSize(prefs.size, key === '-' ? -1 : 1) }));
    }
    if (selected === null) return;
    if (key === 's') {
      const stack = stackOf(selected);
      if (stack) act(() => openStack(stack));
      return;
    }
    const arrows: Record<string, 'left' | 'right' | 'up' | 'down'> = { ArrowLeft: 'left', ArrowRight: 'right', ArrowUp: 'up', ArrowDown: 'down' };
    if (arrows[key]) return act(() => move(arrows[key]));
    const decisions: Record<string, CullState | null> = { p: 'keeper', x: 'reject', u: 'look', z: null, Backspace: null };
    if (key in decisions) return act(() => setState(selected, decisions[key]));
    if (key === '[' || key === ']') return act(() => rotate(selected, key === '[' ? -1 : 1));
    if (key === 'Enter') {
      // On a photo surface (a card, row, strip frame or tile) Enter opens that photo.
      const surface = event.target instanceof Element ? event.target.closest('[data-photo-id]') : null;
      const target = surface ? Number(surface.getAttribute('data-photo-id')) : selected;
      return act(() => openLoupe(Number.isFinite(target) ? target : selected));
    }
  }, record !== null && active && openStackState === null);

  // ----- screen -----
  if (!record) {
    return (
      <div className="cull" ref={root}>
        {/* The job view's own error line is the tab's one alert; this card only reports. */}
        <p className="vusk-panel cull__status" role="status">
          {loadError ?? 'Scoring the first photos…'}
        </p>
      </div>
    );
  }

  const nothingShown = prefs.stacks ? stacks.length === 0 : flat.length === 0;
  const selectedPhoto = selected !== null ? (photoMap.get(selected) ?? null) : null;
  const selectedStack = selected !== null ? stackOf(selected) : null;
  let main;
  const firstScoresWait = record.counts.scored === 0 ? scoringWait(record.counts, record.models) : null;
  if (firstScoresWait) main = <ModelWaitCard wait={firstScoresWait} />;
  else if (record.counts.scored === 0) main = <p className="vusk-panel cull__status">Scoring the first photos…</p>;
  else if (nothingShown) main = <p className="vusk-panel cull__status">Nothing in this filter yet.</p>;
  else if (prefs.layout === 'loupe')
    main = (
      <CullLoupe
        jobId={jobId}
        frames={prefs.stacks ? loupe : flat.map((id) => ({ id, stackStart: false }))}
        photos={visibleIds}
        selected={selected}
        select={setSelected}
        rotate={rotate}
      />
    );
  else
    main = (
      <CullGrid
        jobId={jobId}
        stacks={record.stacks}
        shownIds={shownIds}
        photos={recordPhotos}
        visible={visibleIds}
        flat={flat}
        selected={selected}
        layout={prefs.layout}
        size={prefs.size}
        filters={filters}
        stacksOff={!prefs.stacks}
        select={setSelected}
        openLoupe={openLoupe}
        openStack={openStack}
        setState={setState}
      />
    );

  return (
    <CullSharedContext.Provider value={shared}>
    <div className="cull" ref={root}>
      <CullCounters counts={record.counts} models={record.models} snapshot={snapshot} handoff={handoff.status} />
      <div className="cull__toolbar">
        <div className="cull__tools" role="group" aria-label="Filter cull photos">
          <SelectsSearch backend={backend} jobId={jobId} onResult={setSearchIds} onError={setError} />
          <FilterMenus photos={visibleIds} filters={filters} onChange={setFilters} />
          <ViewSwitch
            ariaLabel="Stacks"
            value={prefs.stacks ? 'stacked' : 'unstacked'}
            onChange={(value) => setPrefs({ stacks: value === 'stacked' })}
            options={[
              { value: 'stacked', label: 'Stacked: one card per burst', shortLabel: 'Stacked', icon: 'layers' },
              { value: 'unstacked', label: 'Unstacked: every frame in shooting order', shortLabel: 'Unstacked', icon: 'survey' },
            ]}
          />
        </div>
        <div className="cull__view-tools">
          <SizeControls size={prefs.size} enabled={prefs.layout === 'grid'} onSize={(size) => setPrefs({ size })} />
          <ViewSwitch
            ariaLabel="Photo view"
            iconOnly
            value={prefs.layout}
            onChange={chooseLayout}
            options={[
              { value: 'grid', label: 'Grid', icon: 'cardsView' },
              { value: 'details', label: 'Details view', icon: 'listView' },
              { value: 'loupe', label: 'Loupe: one photo large', icon: 'image' },
            ]}
          />
          <ShortcutsHelp open={helpOpen} onOpenChange={setHelpOpen} keys={CULL_KEYS} />
        </div>
      </div>
      <div className="cull__body" ref={body} style={{ ['--cull-panel' as string]: `${panelWidth}px` }}>
        <div className="cull__main">
          {loadError && (
            <p className="vusk-alert" role="alert">
              {loadError}
            </p>
          )}
          {main}
        </div>
        <Divider width={panelWidth} body={body} onWidth={setPanelWidth} />
        <SelectedPhotoPanel
          photo={selectedPhoto}
          stack={selectedStack}
          photos={photoMap}
          selected={selected}
          select={setSelected}
          setState={setState}
          rotate={rotate}
        />
      </div>
      {openStackState !== null && viewerStack !== null && viewerCurrent !== null && (
        <StackViewer
          key={openStackState.opening}
          jobId={jobId}
          stack={viewerStack}
          photos={photoMap}
          currentId={viewerCurrent}
          select={setSelected}
          setState={setState}
          rotate={rotate}
          close={closeStack}
        />
      )}
    </div>
    </CullSharedContext.Provider>
  );
}

function SizeControls({ size, enabled, onSize }: { size: number; enabled: boolean; onSize: (size: number) => void }) {
  const index = SIZES.indexOf(size as (typeof SIZES)[number]);
  const names = ['Small', 'Medium', 'Large', 'Extra large'];
  return (
    <div className="cull__size" style={{ visibility: enabled ? 'visible' : 'hidden' }}>
      <button type="button" className="icon-button" aria-label="Smaller photos" title="Smaller" disabled={!enabled || index <= 0} onClick={() => onSize(SIZES[index - 1])}>
        <Icon name="image" size={12} />
      </button>
      <input
        type="range"
        aria-label="Photo size"
        min={0}
        max={SIZES.length - 1}
        step={1}
        value={Math.max(0, index)}
        aria-valuetext={names[Math.max(0, index)]}
        disabled={!enabled}
        onChange={(event) => onSize(SIZES[Number(event.target.value)])}
      />
      <button type="button" className="icon-button" aria-label="Larger photos" title="Larger" disabled={!enabled || index >= SIZES.length - 1} onClick={() => onSize(SIZES[index + 1])}>
        <Icon name="image" size={18} />
      </button>
    </div>
  );
}

function Divider({ width, body, onWidth }: { width: number; body: RefObject<HTMLDivElement | null>; onWidth: (width: number) => void }) {
  const dragging = useRef(false);
  const moveTo = (event: ReactPointerEvent) => {
    const box = body.current?.getBoundingClientRect();
    if (box) onWidth(box.right - event.clientX);
  };
  return (
    <div
      className="cull__divider"
      role="separator"
      aria-orientation="vertical"
      aria-label="Resize the Selected photo panel"
      title="Drag to resize · double-click to reset"
      tabIndex={0}
      aria-valuemin={PANEL_MIN}
      aria-valuemax={PANEL_MAX}
      aria-valuenow={width}
      onPointerDown={(event) => {
        dragging.current = true;
        event.currentTarget.setPointerCapture?.(event.pointerId);
      }}
      onPointerMove={(event) => {
        if (dragging.current) moveTo(event);
      }}
      onPointerUp={() => (dragging.current = false)}
      onPointerCancel={() => (dragging.current = false)}
      onDoubleClick={() => onWidth(PANEL_DEFAULT)}
      onKeyDown={(event) => {
        // The divider's own keys: the screen's map never sees them.
        if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
        event.preventDefault();
        event.stopPropagation();
        onWidth(width + (event.key === 'ArrowLeft' ? 20 : -20));
      }}
    />
  );
}

const STATE_OPTIONS: Array<{ value: StateFilter; label: string }> = [
  { value: 'all', label: 'All' },
  { value: 'keeper', label: 'Keepers' },
  { value: 'look', label: 'Needs a look' },
  { value: 'similar', label: 'Similar' },
  { value: 'reject', label: 'Rejected' },
];
const PEOPLE_OPTIONS: Array<{ value: PeopleFilter; label: string }> = [
  { value: 'any', label: 'Any' },
  { value: 'none', label: 'None' },
  { value: 'one', label: '1 person' },
  { value: 'two', label: '2 people' },
  { value: 'threePlus', label: '3 or more' },
];
const SHAPE_OPTIONS: Array<{ value: ShapeFilter; label: string }> = [
  { value: 'any', label: 'Any' },
  { value: 'vertical', label: 'Vertical' },
  { value: 'horizontal', label: 'Horizontal' },
  { value: 'square', label: 'Square' },
];
const ALL_MOMENTS = '\u0000all';

/** The four drop-downs, each counting the photos that pass the other filters with its option. */
function FilterMenus({ photos, filters, onChange }: { photos: PhotoMap; filters: CullFilters; onChange: (filters: CullFilters) => void }) {
  const list = [...photos.values()];
  const count = (change: Partial<CullFilters>) => list.filter((photo) => matches(photo, { ...filters, ...change })).length;
  const withCount = (label: string, n: number) => `${label} (${formatCount(n)})`;
  const stateLabel = STATE_OPTIONS.find((o) => o.value === filters.state)!.label;
  const moments = new Map<string, number>();
  for (const photo of list) {
    if (photo.moment !== null && matches(photo, { ...filters, moment: null })) moments.set(photo.moment, (moments.get(photo.moment) ?? 0) + 1);
  }
  const momentList = [...moments.keys()].sort((a, b) => a.localeCompare(b));
  return (
    <>
      <SelectMenu
        ariaLabel="Decision"
        value={filters.state}
        displayValue={`Show: ${stateLabel} (${formatCount(count({}))})`}
        options={STATE_OPTIONS.map(({ value, label }) => ({
          value,
          label: withCount(label, count({ state: value })),
          mark: value === 'all' ? undefined : <StateMark state={value} />,
        }))}
        onChange={(value) => onChange({ ...filters, state: value as StateFilter })}
      />
      <SelectMenu
        ariaLabel="People in the photo"
        value={filters.people}
        displayValue={`People: ${PEOPLE_OPTIONS.find((o) => o.value === filters.people)!.label}`}
        options={PEOPLE_OPTIONS.map(({ value, label }) => ({ value, label: withCount(label, count({ people: value })) }))}
        onChange={(value) => onChange({ ...filters, people: value as PeopleFilter })}
      />
      <SelectMenu
        ariaLabel="Photo shape"
        value={filters.orientation}
        displayValue={`Shape: ${SHAPE_OPTIONS.find((o) => o.value === filters.orientation)!.label}`}
        options={SHAPE_OPTIONS.map(({ value, label }) => ({ value, label: withCount(label, count({ orientation: value })) }))}
        onChange={(value) => onChange({ ...filters, orientation: value as ShapeFilter })}
      />
      <SelectMenu
        ariaLabel="Moment"
        value={filters.moment ?? ALL_MOMENTS}
        displayValue={`Moment: ${filters.moment === null ? 'All' : momentName(filters.moment)}`}
        menuMinWidth={220}
        options={[
          { value: ALL_MOMENTS, label: withCount('All moments', count({ moment: null })) },
          ...momentList.map((moment) => ({ value: moment, label: withCount(momentName(moment), moments.get(moment)!) })),
        ]}
        onChange={(value) => onChange({ ...filters, moment: value === ALL_MOMENTS ? null : value })}
      />
    </>
  );
}

/** In place of the first scores: the model they wait for, with its download's progress. */
function ModelWaitCard({ wait }: { wait: ModelWait }) {
  return (
    <div className="vusk-panel cull__status cull__model-wait" role="status">
      <p>{wait.text}</p>
      {wait.percent !== null && (
        <div className="progress" role="progressbar" aria-label={`${wait.role === 'similarity' ? 'Similarity' : 'Judge'} model download`} aria-valuemin={0} aria-valuemax={100} aria-valuenow={wait.percent}>
          <span className="progress__fill" style={{ width: `${wait.percent}%` }} />
        </div>
      )}
    </div>
  );
}
