// The photos of the cull screen in every layout but the loupe: a details list of stacks, a grid
// of stack cards, or a grid of every frame. Cards flow in justified rows; each card is memoised on
// its own inputs, so a refresh or a decision redraws only the cards whose photo or stack changed.
// Cards and rows of stacks a filter hides stay in the page, hidden, so filtering costs no rebuild.

import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { CSSProperties } from 'react';
import type { CullPhoto, CullStack, CullState } from '../backend/types';
import { NamedIcon, Icon } from '../components/icons';
import { formatCount } from '../lib/format';
import { PHOTO_SURFACE } from '../lib/keys';
import { CullThumb } from './CullThumb';
import { DecisionSwitch } from './DecisionSwitch';
import { momentName, stackCover } from './rules';
import type { CullFilters, PhotoMap } from './rules';
import { STATE_LABELS } from './StateMark';

const DEFAULT_RATIO = 3 / 2;
const RATIO_STEP = 0.01;

/** The operations cards call; stable for the grid's life. */
export interface CullGridOps {
  select: (id: number) => void;
  openLoupe: (id: number) => void;
  openStack: (stack: CullStack) => void;
  /** Opens a stack by id (a frame card holds only the id, so a decision elsewhere in its stack leaves it alone). */
  openStackById: (id: number) => void;
  setState: (id: number, state: CullState) => void;
  onRatio: (id: number, ratio: number) => void;
}

export interface CullGridProps {
  jobId: string;
  /** Every stack of the record, in record order. */
  stacks: CullStack[];
  /** Ids of the stacks that show (hold a visible photo passing the filters). */
  shownIds: Set<number>;
  /** The record's photos by id (what cards draw). */
  photos: Map<number, CullPhoto>;
  /** The visible photo map (the Selects search's narrowing). */
  visible: PhotoMap;
  /** The flat list: visible photos passing the filters, in record order. */
  flat: number[];
  selected: number | null;
  layout: 'grid' | 'details';
  size: number;
  filters: CullFilters;
  stacksOff: boolean;
  select: (id: number) => void;
  openLoupe: (id: number) => void;
  openStack: (stack: CullStack) => void;
  setState: (id: number, state: CullState | null) => void;
}

/** The mix of decisions in a stack's badge: "3 keepers, 1 to look, 1 rejected"; empty when none. */
export function mixText(keepers: number, looks: number, rejects: number): string {
  const parts: string[] = [];
  if (keepers > 0) parts.push(`${formatCount(keepers)} ${keepers === 1 ? 'keeper' : 'keepers'}`);
  if (looks > 0) parts.push(`${formatCount(looks)} to look`);
  if (rejects > 0) parts.push(`${formatCount(rejects)} rejected`);
  return parts.join(', ');
}

/** A stack card's (and details row's) label: the name, its frames, whether it has a keeper. */
export function stackLabel(stack: CullStack, cover: CullPhoto): string {
  let label = cover.name;
  if (stack.photoIds.length > 1) label += `, ${formatCount(stack.photoIds.length)} frames`;
  if (stack.keeperIds.length > 0) label += ', has a keeper';
  return label;
}

function countStates(stack: CullStack, visible: PhotoMap): [number, number, number] {
  let keepers = 0;
  let looks = 0;
  let rejects = 0;
  for (const id of stack.photoIds) {
    const state = visible.get(id)?.state;
    if (state === 'keeper') keepers += 1;
    else if (state === 'look') looks += 1;
    else if (state === 'reject') rejects += 1;
  }
  return [keepers, looks, rejects];
}

export function CullGrid(props: CullGridProps) {
  const { jobId, stacks, shownIds, photos, visible, flat, selected, layout, size, filters, stacksOff } = props;

  // Ratio reports of the thumbnails, gathered and applied once per display frame.
  const [ratios, setRatios] = useState<Map<number, number>>(() => new Map());
  const applied = useRef(ratios);
  const reported = useRef(new Map<number, number>());
  const frame = useRef<number | null>(null);
  useEffect(
    () => () => {
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
    },
    [],
  );
  const onRatio = useCallback((id: number, ratio: number) => {
    reported.current.set(id, ratio);
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      const batch = reported.current;
      reported.current = new Map();
      let next: Map<number, number> | null = null;
      for (const [key, value] of batch) {
        if (Math.abs(value - (applied.current.get(key) ?? 0)) < RATIO_STEP) continue;
        next ??= new Map(applied.current);
        next.set(key, value);
      }
      if (next === null) return;
      applied.current = next;
      setRatios(next);
    });
  }, []);

  // Stable operations for the memoised cards, always calling the screen's latest ones.
  const latest = useRef(props);
  useEffect(() => {
    latest.current = props;
  });
  const ops = useMemo<CullGridOps>(
    () => ({
      select: (id) => latest.current.select(id),
      openLoupe: (id) => latest.current.openLoupe(id),
      openStack: (stack) => latest.current.openStack(stack),
      openStackById: (id) => {
        const stack = latest.current.stacks.find((candidate) => candidate.id === id);
        if (stack) latest.current.openStack(stack);
      },
      setState: (id, state) => latest.current.setState(id, state),
      onRatio,
    }),
    [onRatio],
  );

  const ratioOf = (id: number) => ratios.get(id) ?? DEFAULT_RATIO;

  if (stacksOff) {
    const stackById = new Map(stacks.map((stack) => [stack.id, stack]));
    const selectedPhoto = selected !== null ? photos.get(selected) : undefined;
    const focusStack = selectedPhoto && selectedPhoto.stackId !== null ? stackById.get(selectedPhoto.stackId) : undefined;
    const focus = focusStack && focusStack.photoIds.length > 1 ? focusStack.id : null;
    return (
      <div className="cull-grid" role="group" aria-label="Cull photos" style={{ ['--cull-row' as string]: `${size}px` }}>
        {flat.map((id) => {
          const photo = photos.get(id);
          if (!photo) return null;
          const stack = photo.stackId !== null ? stackById.get(photo.stackId) : undefined;
          const positioned = stack !== undefined && stack.photoIds.length >= 2;
          const isSelected = id === selected;
          const mate = focus !== null && !isSelected && photo.stackId === focus;
          return (
            <FrameCard
              key={id}
              photo={photo}
              ratio={ratioOf(id)}
              rowHeight={size}
              selected={isSelected}
              stackmate={mate}
              dimmed={focus !== null && !isSelected && !mate}
              index={positioned ? stack.photoIds.indexOf(id) + 1 : 0}
              total={positioned ? stack.photoIds.length : 0}
              stackId={positioned ? stack.id : null}
              jobId={jobId}
              ops={ops}
            />
          );
        })}
        <span className="cull-grid__filler" aria-hidden="true" />
      </div>
    );
  }

  // A stack a filter hides keeps its card in the page, hidden, with its best photo as cover.
  const rows = stacks.map((stack) => {
    const coverId = stackCover(stack, visible, filters) ?? stack.bestId;
    return { stack, cover: photos.get(coverId) ?? null };
  });
  const isSelected = (stack: CullStack) => selected !== null && stack.photoIds.includes(selected);

  if (layout === 'details') {
    return (
      <div className="cull-details" role="group" aria-label="Cull stacks">
        <div className="cull-details__head" aria-hidden="true">
          <span />
          <span>File</span>
          <span>Stack</span>
          <span>Cull</span>
          <span>Focus</span>
          <span>Faces</span>
          <span>Moment</span>
        </div>
        {rows.map(({ stack, cover }) => {
          if (!cover) return null;
          const [keepers, looks, rejects] = countStates(stack, visible);
          return (
            <DetailsRow
              key={stack.id}
              stack={stack}
              cover={cover}
              selected={isSelected(stack)}
              hidden={!shownIds.has(stack.id)}
              keepers={keepers}
              looks={looks}
              rejects={rejects}
              ops={ops}
            />
          );
        })}
      </div>
    );
  }

  return (
    <div className="cull-grid" role="group" aria-label="Cull stacks" style={{ ['--cull-row' as string]: `${size}px` }}>
      {rows.map(({ stack, cover }) => {
        if (!cover) return null;
        const [keepers, looks, rejects] = countStates(stack, visible);
        return (
          <StackCard
            key={stack.id}
            stack={stack}
            cover={cover}
            ratio={ratioOf(cover.id)}
            rowHeight={size}
            selected={isSelected(stack)}
            hidden={!shownIds.has(stack.id)}
            keepers={keepers}
            looks={looks}
            rejects={rejects}
            jobId={jobId}
            ops={ops}
          />
        );
      })}
      <span className="cull-grid__filler" aria-hidden="true" />
    </div>
  );
}

/**
 * A card's box in a justified row: base width ratio × row height, growing with its ratio. The grow
 * factors are ratios × 100 (the filler's 999 likewise): a row whose factors sum below 1 (one
 * portrait card alone) would otherwise take only that share of its free space.
 */
export const GROW_SCALE = 100;
const cardBox = (ratio: number, rowHeight: number): CSSProperties => ({
  flexGrow: ratio * GROW_SCALE,
  flexBasis: `${ratio * rowHeight}px`,
  aspectRatio: String(ratio),
});

/** The props of a card's or row's own button: a photo surface that selects on click and opens the loupe on double-click. */
function surface(id: number, label: string, title: string, selected: boolean, ops: CullGridOps) {
  return {
    type: 'button' as const,
    'aria-pressed': selected,
    'aria-label': label,
    title,
    [PHOTO_SURFACE]: '',
    'data-photo-id': id,
    onClick: () => ops.select(id),
    onDoubleClick: () => ops.openLoupe(id),
  };
}

const cardClass = (state: CullState, selected: boolean, extra = '') =>
  `cull-card cull-card--${state}${selected ? ' cull-card--selected' : ''}${extra}`;

interface StackCardProps {
  stack: CullStack;
  cover: CullPhoto;
  ratio: number;
  rowHeight: number;
  selected: boolean;
  hidden: boolean;
  keepers: number;
  looks: number;
  rejects: number;
  jobId: string;
  ops: CullGridOps;
}

export const StackCard = memo(function StackCard({ stack, cover, ratio, rowHeight, selected, hidden, keepers, looks, rejects, jobId, ops }: StackCardProps) {
  const label = stackLabel(stack, cover);
  return (
    <div className={cardClass(cover.state, selected)} style={cardBox(ratio, rowHeight)} hidden={hidden} data-stack-id={stack.id}>
      <button className="cull-card__button" {...surface(cover.id, label, label, selected, ops)}>
        <CullThumb photo={cover} jobId={jobId} onRatio={ops.onRatio} />
      </button>
      <StackBadge frames={stack.photoIds.length} keepers={keepers} looks={looks} rejects={rejects} stack={stack} ops={ops} />
      <div className="cull-card__foot">
        <DecisionSwitch photo={cover} setState={ops.setState} />
        {cover.moment !== null && <span className="cull-card__moment">{momentName(cover.moment)}</span>}
      </div>
    </div>
  );
});

interface FrameCardProps {
  photo: CullPhoto;
  ratio: number;
  rowHeight: number;
  selected: boolean;
  stackmate: boolean;
  dimmed: boolean;
  /** Place in its stack from 1, and the stack's size; 0 when it has no stack of 2 or more. */
  index: number;
  total: number;
  stackId: number | null;
  jobId: string;
  ops: CullGridOps;
}

export const FrameCard = memo(function FrameCard({ photo, ratio, rowHeight, selected, stackmate, dimmed, index, total, stackId, jobId, ops }: FrameCardProps) {
  const state = STATE_LABELS[photo.state];
  const extra = `${stackmate ? ' cull-card--mate' : ''}${dimmed ? ' cull-card--dim' : ''}`;
  return (
    <div className={cardClass(photo.state, selected, extra)} style={cardBox(ratio, rowHeight)}>
      <button className="cull-card__button" {...surface(photo.id, `${photo.name}, ${state}`, `${photo.name} · ${state}`, selected, ops)}>
        <CullThumb photo={photo} jobId={jobId} onRatio={ops.onRatio} />
      </button>
      {total > 0 && stackId !== null && (
        <button
          type="button"
          className="cull-card__position"
          aria-label={`Open stack at frame ${index} of ${total}`}
          title={`Open stack (S) · frame ${index} of ${total}`}
          onClick={() => {
            ops.select(photo.id);
            ops.openStackById(stackId);
          }}
          onDoubleClick={(event) => event.stopPropagation()}
        >
          {index}/{total}
        </button>
      )}
      <div className="cull-card__foot">
        <DecisionSwitch photo={photo} setState={ops.setState} />
        {photo.moment !== null && <span className="cull-card__moment">{momentName(photo.moment)}</span>}
      </div>
    </div>
  );
});

interface StackBadgeProps {
  frames: number;
  keepers: number;
  looks: number;
  rejects: number;
  stack: CullStack;
  ops: CullGridOps;
}

/** The frames badge of a stack of 2 or more, with the mix of decisions unless every frame is kept. */
export function StackBadge({ frames, keepers, looks, rejects, stack, ops }: StackBadgeProps) {
  if (frames < 2) return null;
  const mixed = keepers < frames;
  const mix = mixed ? mixText(keepers, looks, rejects) : '';
  const count = `${formatCount(frames)} frames`;
  return (
    <button
      type="button"
      className="stack-badge"
      aria-label={`Open stack, ${count}${mix ? `, ${mix}` : ''}`}
      title={`Open stack (S) · ${count}${mix ? ` · ${mix}` : ''}`}
      onClick={(event) => {
        event.stopPropagation();
        ops.openStack(stack);
      }}
      onDoubleClick={(event) => event.stopPropagation()}
    >
      <NamedIcon name="layers" />
      <span>{formatCount(frames)}</span>
      {mixed && keepers > 0 && (
        <span className="stack-badge__part stack-badge__part--keeper">
          <Icon name="check" size={11} />
          {formatCount(keepers)}
        </span>
      )}
      {mixed && looks > 0 && (
        <span className="stack-badge__part stack-badge__part--look">
          <Icon name="eye" size={11} />
          {formatCount(looks)}
        </span>
      )}
      {mixed && rejects > 0 && (
        <span className="stack-badge__part stack-badge__part--reject">
          <Icon name="close" size={11} />
          {formatCount(rejects)}
        </span>
      )}
    </button>
  );
}

interface DetailsRowProps {
  stack: CullStack;
  cover: CullPhoto;
  selected: boolean;
  hidden: boolean;
  keepers: number;
  looks: number;
  rejects: number;
  ops: CullGridOps;
}

const DetailsRow = memo(function DetailsRow({ stack, cover, selected, hidden, keepers, looks, rejects, ops }: DetailsRowProps) {
  const label = stackLabel(stack, cover);
  return (
    <div className={`cull-row${selected ? ' cull-row--selected' : ''}`} hidden={hidden} data-stack-id={stack.id}>
      <button className="cull-row__button" {...surface(cover.id, label, label, selected, ops)} />
      <span className="cull-row__thumb" aria-hidden="true">
        <CullThumb photo={cover} fit="contain" />
      </span>
      <span className="cull-row__cell mono" aria-hidden="true">
        {cover.name}
      </span>
      <span className="cull-row__cell cull-row__stack">
        {stack.photoIds.length >= 2 ? (
          <StackBadge frames={stack.photoIds.length} keepers={keepers} looks={looks} rejects={rejects} stack={stack} ops={ops} />
        ) : (
          <span className="caption" aria-hidden="true">
            Single
          </span>
        )}
      </span>
      <span className={`cull-row__cell cull-row__state--${cover.state}`} aria-hidden="true">
        {STATE_LABELS[cover.state]}
      </span>
      <span className={`cull-row__cell${cover.reasons.includes('soft') ? ' cull-row__warn' : ''}`} aria-hidden="true">
        {cover.reasons.includes('soft') ? 'Soft' : 'Sharp'}
      </span>
      <span className="cull-row__cell" aria-hidden="true">
        {cover.faces === 0 ? 'None' : formatCount(cover.faces)}
      </span>
      <span className="cull-row__cell cull-row__moment" aria-hidden="true">
        {cover.moment !== null ? momentName(cover.moment) : ''}
      </span>
    </div>
  );
});
