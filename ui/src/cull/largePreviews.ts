// Large previews of the cull screen: one cache per page shared by the loupe, the grid's cards and
// the stack viewer, the hook that follows one photo's large preview, the image that swaps only
// once its next picture has decoded, and the page's shared size and visibility observers.

import { createContext, useContext, useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { CullPhoto } from '../backend/types';

export const DEFAULT_EDGE = 2560;

type PreviewCaller = Pick<BackendApi, 'cullLargePreview'>;

/** Quarter turns of a photo as the back end stores them, 0 to 3. */
export const quarterTurns = (photo: Pick<CullPhoto, 'rotate'>) => ((photo.rotate % 4) + 4) % 4;

export function previewKey(jobId: string, photo: Pick<CullPhoto, 'id' | 'rotate'>, edge: number): string {
  return `${jobId}:${photo.id}:${edge}:${quarterTurns(photo)}`;
}

export class LargePreviewCache {
  private readonly done = new Map<string, string>();
  private readonly pending = new Map<string, Promise<string | null>>();

  constructor(private readonly backend: PreviewCaller) {}

  /** The answered path of a key, if there is one. */
  known(jobId: string, photo: Pick<CullPhoto, 'id' | 'rotate'>, edge = DEFAULT_EDGE): string | null {
    return this.done.get(previewKey(jobId, photo, edge)) ?? null;
  }

  /**
   * The path of the photo's preview at `edge`, turned as the photo is now; none on a failure, which
   * stores nothing, so a later want asks again. Asks for one key share one call.
   */
  get(jobId: string, photo: Pick<CullPhoto, 'id' | 'rotate'>, edge = DEFAULT_EDGE): Promise<string | null> {
    const key = previewKey(jobId, photo, edge);
    const stored = this.done.get(key);
    if (stored !== undefined) return Promise.resolve(stored);
    const running = this.pending.get(key);
    if (running) return running;
    // The back end renders with the quarter turns stored when it runs. A turn still on its way
    // when the call ran gives a file of other turns (its name says which): it is not this key's.
    const suffix = `_r${quarterTurns(photo)}.jpg`;
    const call = this.backend
      .cullLargePreview(jobId, photo.id, edge)
      .then(
        (path) => {
          if (typeof path !== 'string' || !path.endsWith(suffix)) return null;
          this.done.set(key, path);
          return path;
        },
        () => null,
      )
      .finally(() => this.pending.delete(key));
    this.pending.set(key, call);
    return call;
  }

  /** Starts `get` without waiting; nothing without a photo. */
  prefetch(jobId: string, photo: Pick<CullPhoto, 'id' | 'rotate'> | null | undefined, edge = DEFAULT_EDGE): void {
    if (photo) void this.get(jobId, photo, edge);
  }
}

const caches = new WeakMap<object, LargePreviewCache>();

/** The page's one cache for a back end. */
export function largePreviewCache(backend: PreviewCaller): LargePreviewCache {
  let cache = caches.get(backend);
  if (!cache) {
    cache = new LargePreviewCache(backend);
    caches.set(backend, cache);
  }
  return cache;
}

/** What the cull screen's pieces share: the back end (for image addresses) and the page's cache. */
export interface CullShared {
  backend: Pick<BackendApi, 'cullLargePreview' | 'previewSrc'>;
  cache: LargePreviewCache;
}
export const CullSharedContext = createContext<CullShared | null>(null);

export function useCullShared(): CullShared {
  const shared = useContext(CullSharedContext);
  if (!shared) throw new Error('the cull screen’s pieces need the screen around them');
  return shared;
}

/**
 * The large preview of a photo while `enabled` and an edge is wanted: the stored path at once when
 * the key is known, else none until the answer. Any change of job, photo, edge, enabled or quarter
 * turns starts over, and a late answer of an earlier want is dropped.
 */
export function useLargePreview(jobId: string | null, photo: Pick<CullPhoto, 'id' | 'rotate'> | null, edge: number | null, enabled = true): string | null {
  const { cache } = useCullShared();
  const wanted = enabled && jobId !== null && photo !== null && edge !== null;
  const key = wanted ? previewKey(jobId, photo, edge) : null;
  const [answer, setAnswer] = useState<{ key: string; path: string | null } | null>(null);
  const id = photo?.id;
  const turns = photo ? quarterTurns(photo) : 0;
  useEffect(() => {
    if (!wanted || jobId === null || id === undefined || edge === null) return;
    if (cache.known(jobId, { id, rotate: turns }, edge) !== null) return;
    let live = true;
    const thisKey = previewKey(jobId, { id, rotate: turns }, edge);
    void cache.get(jobId, { id, rotate: turns }, edge).then((path) => {
      if (live) setAnswer({ key: thisKey, path });
    });
    return () => {
      live = false;
    };
  }, [cache, jobId, id, edge, turns, wanted]);
  if (key === null || jobId === null || photo === null || edge === null) return null;
  const known = cache.known(jobId, photo, edge);
  if (known !== null) return known;
  return answer?.key === key ? answer.path : null;
}

/**
 * Fetches ahead the large previews of the frames just before and after the current place, at every
 * change of place. The neighbours' ids alone decide: a refreshed record with the same neighbours
 * asks nothing new.
 */
export function usePrefetchNeighbours(jobId: string, ids: Array<{ id: number }>, place: number, photos: ReadonlyMap<number, Pick<CullPhoto, 'id' | 'rotate'>>): void {
  const { cache } = useCullShared();
  const before = place > 0 ? ids[place - 1].id : null;
  const after = place >= 0 && place < ids.length - 1 ? ids[place + 1].id : null;
  const latestPhotos = useRef(photos);
  useEffect(() => {
    latestPhotos.current = photos;
  });
  useEffect(() => {
    for (const id of [before, after]) {
      if (id !== null) cache.prefetch(jobId, latestPhotos.current.get(id) ?? null);
    }
  }, [cache, jobId, before, after]);
}

export interface ShownImage {
  url: string;
  rotation: number;
  alt: string;
  /** The photo the image shows. */
  subject: number | null;
}

function decodeOffscreen(url: string): Promise<void> {
  const image = new Image();
  image.src = url;
  if (typeof image.decode === 'function') return image.decode();
  return new Promise((resolve, reject) => {
    if (image.complete && image.naturalWidth > 0) resolve();
    image.onload = () => resolve();
    image.onerror = () => reject(new Error('the image could not be loaded'));
  });
}

/**
 * The image to show for `url` turned by `rotation` degrees: at first the given one; on a change it
 * keeps the previous image until the new one has decoded off-screen, so stepping never shows an
 * empty stage, and an older decode that finishes later never shows. When a decode fails, the
 * previous image stays only while it shows the same photo; another photo's image would name the
 * wrong photo, so the placeholder (none) shows instead.
 */
export function useDecodedImage(url: string | null, rotation: number, alt: string, subject: number | null): ShownImage | null {
  const [shown, setShown] = useState<ShownImage | null>(() => (url ? { url, rotation, alt, subject } : null));
  const ticket = useRef(0);
  const current = useRef(shown);
  current.current = shown;
  useEffect(() => {
    const mine = ++ticket.current;
    if (!url) {
      setShown(null);
      return;
    }
    const now = current.current;
    if (now && now.url === url && now.rotation === rotation) {
      if (now.alt !== alt || now.subject !== subject) setShown({ url, rotation, alt, subject });
      return;
    }
    decodeOffscreen(url).then(
      () => {
        if (mine === ticket.current) setShown({ url, rotation, alt, subject });
      },
      () => {
        if (mine === ticket.current) setShown((old) => (old && old.subject === subject ? old : null));
      },
    );
  }, [url, rotation, alt, subject]);
  return url ? shown : null;
}

// ----- one size observer and one visibility observer for every card of the page -----

type SizeListener = (width: number, height: number) => void;
type NearListener = (near: boolean) => void;
const sizeListeners = new Map<Element, SizeListener>();
const nearListeners = new Map<Element, NearListener>();
let sizeObserver: ResizeObserver | null = null;
let nearObserver: IntersectionObserver | null = null;

/** Calls `listener` with the element's drawn size whenever it changes; returns the stop. */
export function observeSize(element: Element, listener: SizeListener): () => void {
  if (typeof ResizeObserver === 'undefined') return () => {};
  sizeObserver ??= new ResizeObserver((entries) => {
    for (const entry of entries) {
      const box = entry.borderBoxSize?.[0];
      const width = box ? box.inlineSize : entry.contentRect.width;
      const height = box ? box.blockSize : entry.contentRect.height;
      sizeListeners.get(entry.target)?.(width, height);
    }
  });
  sizeListeners.set(element, listener);
  sizeObserver.observe(element);
  return () => {
    sizeListeners.delete(element);
    sizeObserver?.unobserve(element);
  };
}

/** Calls `listener` with whether the element lies within 300 pixels of the screen; returns the stop. */
export function observeNear(element: Element, listener: NearListener): () => void {
  if (typeof IntersectionObserver === 'undefined') return () => {};
  nearObserver ??= new IntersectionObserver(
    (entries) => {
      for (const entry of entries) nearListeners.get(entry.target)?.(entry.isIntersecting);
    },
    { rootMargin: '300px' },
  );
  nearListeners.set(element, listener);
  nearObserver.observe(element);
  return () => {
    nearListeners.delete(element);
    nearObserver?.unobserve(element);
  };
}

/** The large preview edge a box drawn `longSide` CSS pixels long wants: none, 1280 or 2560. */
export function wantedEdge(longSide: number, pixelRatio: number): number | null {
  const device = longSide * pixelRatio;
  if (device <= 560) return null;
  return device <= 1280 ? 1280 : 2560;
}
