// The stack viewer's rules, kept apart from its drawing: which frames it shows, which frame is
// current, the compare pair (the Select and the Candidate) with the forms the sides really show,
// the photo the keys act on, a frame's badge and shape, and the survey's columns.

import type { CullPhoto, CullStack } from '../backend/types';
import type { PhotoMap } from './rules';

export type ViewerMode = 'grid' | 'loupe' | 'compare' | 'survey';
export type CompareSide = 'select' | 'candidate';

/** The compare pair as chosen; the effective forms below say what the sides show. */
export interface ComparePair {
  selectId: number;
  candidateId: number;
  active: CompareSide;
}

/** The stack's frames in its order, as photos of the map; ids the map lacks are skipped. */
export function viewerFrames(stack: Pick<CullStack, 'photoIds'>, photos: PhotoMap): CullPhoto[] {
  const frames: CullPhoto[] = [];
  for (const id of stack.photoIds) {
    const photo = photos.get(id);
    if (photo) frames.push(photo);
  }
  return frames;
}

/** The current frame's place: the frame of `currentId`, else the first; -1 without frames. */
export function currentPlace(frames: CullPhoto[], currentId: number | null): number {
  if (frames.length === 0) return -1;
  const at = currentId === null ? -1 : frames.findIndex((frame) => frame.id === currentId);
  return at === -1 ? 0 : at;
}

/** The pair at opening: the current frame as the Select, the first other frame as the Candidate. */
export function openingPair(frames: CullPhoto[], currentId: number | null, bestId: number): ComparePair {
  const place = currentPlace(frames, currentId);
  const selectId = place === -1 ? bestId : frames[place].id;
  const other = frames.find((frame) => frame.id !== selectId);
  return { selectId, candidateId: other ? other.id : bestId, active: 'candidate' };
}

const has = (frames: CullPhoto[], id: number) => frames.some((frame) => frame.id === id);

export function effectiveSelect(frames: CullPhoto[], pair: ComparePair, currentId: number | null, bestId: number): number {
  if (has(frames, pair.selectId)) return pair.selectId;
  const place = currentPlace(frames, currentId);
  return place === -1 ? bestId : frames[place].id;
}

export function effectiveCandidate(frames: CullPhoto[], pair: ComparePair, currentId: number | null, bestId: number): number {
  const select = effectiveSelect(frames, pair, currentId, bestId);
  if (pair.candidateId !== select && has(frames, pair.candidateId)) return pair.candidateId;
  return frames.find((frame) => frame.id !== select)?.id ?? select;
}

/**
 * The Candidate `delta` places on among the frames other than the Select, wrapping around; none
 * when there is no other frame.
 */
export function cycledCandidate(frames: CullPhoto[], pair: ComparePair, currentId: number | null, bestId: number, delta: number): number | null {
  const select = effectiveSelect(frames, pair, currentId, bestId);
  const others = frames.filter((frame) => frame.id !== select).map((frame) => frame.id);
  if (others.length === 0) return null;
  const at = others.indexOf(effectiveCandidate(frames, pair, currentId, bestId));
  const from = at === -1 ? 0 : at;
  return others[(((from + delta) % others.length) + others.length) % others.length];
}

/** The pair with its sides swapped, the Candidate side active. */
export function swappedPair(frames: CullPhoto[], pair: ComparePair, currentId: number | null, bestId: number): ComparePair {
  return {
    selectId: effectiveCandidate(frames, pair, currentId, bestId),
    candidateId: effectiveSelect(frames, pair, currentId, bestId),
    active: 'candidate',
  };
}

/** The photo the keys and the footer act on: the active side in compare, else the current frame. */
export function actedOnId(mode: ViewerMode, frames: CullPhoto[], pair: ComparePair, currentId: number | null, bestId: number): number | null {
  if (mode === 'compare') {
    return pair.active === 'select' ? effectiveSelect(frames, pair, currentId, bestId) : effectiveCandidate(frames, pair, currentId, bestId);
  }
  const place = currentPlace(frames, currentId);
  return place === -1 ? null : frames[place].id;
}

export interface StateBadgeLook {
  text: string;
  tone: 'success' | 'warning' | 'danger' | 'neutral';
}

/**
 * A frame's badge: keepers and looks by their state; any other state reads "Reject" only when the
 * user chose it, so a frame the AI itself turned down reads "Similar".
 */
export function stateBadge(photo: Pick<CullPhoto, 'state' | 'overridden'>): StateBadgeLook {
  if (photo.state === 'keeper') return { text: 'Keeper', tone: 'success' };
  if (photo.state === 'look') return { text: 'Look', tone: 'warning' };
  return photo.overridden ? { text: 'Reject', tone: 'danger' } : { text: 'Similar', tone: 'neutral' };
}

/** Width ÷ height as shown: turned by odd quarter turns, 3/2 without a size. */
export function frameRatio(photo: Pick<CullPhoto, 'width' | 'height' | 'rotate'>): number {
  if (photo.width <= 0 || photo.height <= 0) return 3 / 2;
  const ratio = photo.width / photo.height;
  return ((photo.rotate % 4) + 4) % 2 === 1 ? 1 / ratio : ratio;
}

/**
 * The columns and cell width that show `count` cells of 4:3 largest within `width` × `height`,
 * `gap` apart; cells stay at least `minWidth` wide (the body then scrolls).
 */
export function surveyLayout(count: number, width: number, height: number, gap: number, minWidth = 140): { columns: number; cell: number } {
  let best = { columns: 1, cell: Math.max(minWidth, width) };
  let bestCell = -1;
  for (let columns = 1; columns <= Math.max(1, count); columns += 1) {
    const rows = Math.ceil(count / columns);
    const byWidth = (width - gap * (columns - 1)) / columns;
    if (byWidth < minWidth && columns > 1) break;
    const byHeight = ((height - gap * (rows - 1)) / rows) * (4 / 3);
    const cell = Math.max(minWidth, Math.min(byWidth, byHeight));
    if (cell > bestCell + 0.5) {
      best = { columns, cell: Math.floor(cell) };
      bestCell = cell;
    }
  }
  return best;
}
