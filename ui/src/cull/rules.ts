// The cull screen's rules over the held cull record: which photos pass the filters, which stacks
// show and with which cover, the flat and loupe lists, the merge that keeps unchanged records, the
// local decision change, and the stored preferences. Pure functions, shared with the grid.

import type { CullPhoto, CullStack, CullState, CullView } from '../backend/types';

export type StateFilter = 'all' | CullState;
export type PeopleFilter = 'any' | 'none' | 'one' | 'two' | 'threePlus';
export type ShapeFilter = 'any' | 'vertical' | 'horizontal' | 'square';
export type Shape = Exclude<ShapeFilter, 'any'>;

export interface CullFilters {
  state: StateFilter;
  people: PeopleFilter;
  orientation: ShapeFilter;
  moment: string | null;
}

export const NO_FILTERS: CullFilters = { state: 'all', people: 'any', orientation: 'any', moment: null };

export const filtersActive = (filters: CullFilters) =>
  filters.state !== 'all' || filters.people !== 'any' || filters.orientation !== 'any' || filters.moment !== null;

export type PhotoMap = Map<number, CullPhoto>;

/** The larger of the faces found and the people the judge counted. */
export const peopleNumber = (photo: CullPhoto) => Math.max(photo.faces, photo.peopleCount ?? 0);

export function photoShape(photo: Pick<CullPhoto, 'width' | 'height' | 'rotate'>): Shape {
  const [w, h] = photo.rotate % 2 === 1 ? [photo.height, photo.width] : [photo.width, photo.height];
  if (w <= 0 || h <= 0) return 'horizontal';
  if (Math.abs(w - h) <= 0.05 * Math.max(w, h)) return 'square';
  return w > h ? 'horizontal' : 'vertical';
}

/** "first-dance" → "First dance": the form in which moments appear on the cull screen. */
export function momentName(moment: string): string {
  const spaced = moment.replace(/-/g, ' ');
  return spaced.charAt(0).toUpperCase() + spaced.slice(1);
}

const PEOPLE_TEST: Record<PeopleFilter, (n: number) => boolean> = {
  any: () => true,
  none: (n) => n === 0,
  one: (n) => n === 1,
  two: (n) => n === 2,
  threePlus: (n) => n >= 3,
};

export function matches(photo: CullPhoto, filters: CullFilters): boolean {
  return (
    (filters.state === 'all' || filters.state === photo.state) &&
    PEOPLE_TEST[filters.people](peopleNumber(photo)) &&
    (filters.orientation === 'any' || filters.orientation === photoShape(photo)) &&
    (filters.moment === null || filters.moment === photo.moment)
  );
}

/** Every photo of a stack without a judged people count takes the stack's largest one. */
export function fillPeopleCounts(photos: CullPhoto[], stacks: CullStack[]): PhotoMap {
  const map: PhotoMap = new Map(photos.map((photo) => [photo.id, photo]));
  for (const stack of stacks) {
    let most: number | null = null;
    for (const id of stack.photoIds) {
      const count = map.get(id)?.peopleCount;
      if (count !== null && count !== undefined && (most === null || count > most)) most = count;
    }
    if (most === null) continue;
    for (const id of stack.photoIds) {
      const photo = map.get(id);
      if (photo && photo.peopleCount === null) map.set(id, { ...photo, peopleCount: most });
    }
  }
  return map;
}

/** The photo map narrowed to a Selects search's ids while one runs. */
export function visibleMap(photos: PhotoMap, searchIds: Set<number> | null): PhotoMap {
  if (searchIds === null) return photos;
  return new Map([...photos].filter(([id]) => searchIds.has(id)));
}

const passing = (visible: PhotoMap, filters: CullFilters) => (id: number) => {
  const photo = visible.get(id);
  return photo !== undefined && matches(photo, filters);
};

export function shownStacks(stacks: CullStack[], visible: PhotoMap, filters: CullFilters): CullStack[] {
  const passes = passing(visible, filters);
  return stacks.filter((stack) => stack.photoIds.some(passes));
}

export function flatList(photos: CullPhoto[], visible: PhotoMap, filters: CullFilters): number[] {
  const passes = passing(visible, filters);
  return photos.map((photo) => photo.id).filter(passes);
}

/** The stack's best photo when it shows, else its highest-scoring photo that shows (first on a tie). */
export function stackCover(stack: CullStack, visible: PhotoMap, filters: CullFilters): number | null {
  const passes = passing(visible, filters);
  if (passes(stack.bestId)) return stack.bestId;
  let cover: CullPhoto | null = null;
  for (const id of stack.photoIds) {
    if (!passes(id)) continue;
    const photo = visible.get(id)!;
    if (cover === null || photo.score > cover.score) cover = photo;
  }
  return cover?.id ?? null;
}

export interface LoupeFrame {
  id: number;
  stackStart: boolean;
}

export function loupeFrames(stacks: CullStack[], visible: PhotoMap, filters: CullFilters): LoupeFrame[] {
  const passes = passing(visible, filters);
  const frames: LoupeFrame[] = [];
  for (const stack of stacks) {
    stack.photoIds.filter(passes).forEach((id, i) => frames.push({ id, stackStart: i === 0 && stack.photoIds.length > 1 }));
  }
  return frames;
}

/** The stack frames that arrows step through: those that show while a filter is set, else all. */
export function stackFrames(stack: CullStack, visible: PhotoMap, filters: CullFilters): number[] {
  if (!filtersActive(filters)) return stack.photoIds;
  return stack.photoIds.filter(passing(visible, filters));
}

// ----- merging and local changes -----

const PHOTO_FIELDS = [
  'state', 'aiState', 'overridden', 'thumb', 'stackId', 'faces', 'moment', 'why', 'rotate', 'width', 'height', 'lens',
  'focalMm', 'fNumber', 'exposure', 'iso', 'peopleCount', 'judgeStatus',
] as const satisfies ReadonlyArray<keyof CullPhoto>;

const sameList = <T,>(a: readonly T[], b: readonly T[]) => a.length === b.length && a.every((value, i) => value === b[i]);

function samePhoto(a: CullPhoto, b: CullPhoto): boolean {
  return PHOTO_FIELDS.every((field) => a[field] === b[field]) && sameList(a.reasons, b.reasons) && sameList(a.issues, b.issues);
}

const sameStack = (a: CullStack, b: CullStack) => a.bestId === b.bestId && sameList(a.photoIds, b.photoIds) && sameList(a.keeperIds, b.keeperIds);

/** The new record, with every photo and stack that did not change kept as the held object. */
export function mergeCullView(next: CullView, held: CullView | null): CullView {
  if (held === null) return next;
  const heldPhotos = new Map(held.photos.map((photo) => [photo.id, photo]));
  const heldStacks = new Map(held.stacks.map((stack) => [stack.id, stack]));
  return {
    counts: next.counts,
    models: next.models,
    photos: next.photos.map((photo) => {
      const old = heldPhotos.get(photo.id);
      return old && samePhoto(photo, old) ? old : photo;
    }),
    stacks: next.stacks.map((stack) => {
      const old = heldStacks.get(stack.id);
      return old && sameStack(stack, old) ? old : stack;
    }),
  };
}

/** A decision applied to the record before the back end answers (null: back to the AI's decision). */
export function applyLocalState(record: CullView, id: number, state: CullState | null): CullView {
  const photos = record.photos.map((photo) => {
    if (photo.id !== id) return photo;
    const next = state ?? photo.aiState;
    const overridden = state !== null && state !== photo.aiState;
    return photo.state === next && photo.overridden === overridden ? photo : { ...photo, state: next, overridden };
  });
  const byId = new Map(photos.map((photo) => [photo.id, photo]));
  const stacks = record.stacks.map((stack) => {
    const keeperIds = stack.photoIds.filter((pid) => byId.get(pid)?.state === 'keeper');
    return sameList(keeperIds, stack.keeperIds) ? stack : { ...stack, keeperIds };
  });
  const count = (state: CullState) => photos.filter((photo) => photo.state === state).length;
  return {
    counts: { ...record.counts, keepers: count('keeper'), look: count('look'), similar: count('similar'), reject: count('reject') },
    photos,
    stacks,
    models: record.models,
  };
}

// ----- stored preferences -----

export type CullLayout = 'grid' | 'details' | 'loupe';
export const SIZES = [140, 220, 340, 520] as const;
export interface CullGridPrefs {
  layout: CullLayout;
  size: number;
  stacks: boolean;
}

export const GRID_KEY = 'vusk.cull.grid';
export const PANEL_KEY = 'vusk.cull.panel';
export const DEFAULT_PREFS: CullGridPrefs = { layout: 'grid', size: 220, stacks: true };
export const PANEL_DEFAULT = 340;
export const PANEL_MIN = 280;
export const PANEL_MAX = 640;

/** The nearest of the four sizes; the smaller of two equally near. */
export function nearestSize(value: number): number {
  let best: number = SIZES[0];
  for (const size of SIZES) if (Math.abs(size - value) < Math.abs(best - value)) best = size;
  return best;
}

export function zoomSize(size: number, step: -1 | 1): number {
  const index = SIZES.indexOf(nearestSize(size) as (typeof SIZES)[number]);
  return SIZES[Math.min(SIZES.length - 1, Math.max(0, index + step))];
}

export function readGridPrefs(text: string | null): CullGridPrefs {
  let stored: unknown;
  try {
    stored = text === null ? null : JSON.parse(text);
  } catch {
    return DEFAULT_PREFS;
  }
  if (stored === null || typeof stored !== 'object') return DEFAULT_PREFS;
  const { layout, size, stacks } = stored as Record<string, unknown>;
  return {
    layout: layout === 'details' || layout === 'loupe' ? layout : 'grid',
    size: typeof size === 'number' && Number.isFinite(size) ? nearestSize(size) : 220,
    stacks: stacks !== false,
  };
}

export const clampPanel = (width: number) => Math.round(Math.min(PANEL_MAX, Math.max(PANEL_MIN, width)));

export function readPanelWidth(text: string | null): number {
  const value = text === null || text.trim() === '' ? NaN : Number(text);
  return Number.isFinite(value) && value > 0 ? clampPanel(value) : PANEL_DEFAULT;
}

/** Local storage that cannot be read gives the defaults; one that cannot be written is ignored. */
export function loadStored(key: string): string | null {
  try {
    return window.localStorage.getItem(key);
  } catch {
    return null;
  }
}

export function store(key: string, value: string): void {
  try {
    window.localStorage.setItem(key, value);
  } catch {
    // Preferences are a convenience: a full or refused storage costs only the remembered layout.
  }
}
