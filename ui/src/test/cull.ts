// Cull records for the cull screen's tests: a photo, a stack and a whole record with any part replaced.

import type { CullCounts, CullPhoto, CullStack, CullView } from '../backend/types';

/** Both models of the cull ready: nothing waits for a download. */
export const READY_MODELS: CullView['models'] = { similarity: { state: 'ready' }, judge: { state: 'ready' } };

export function cullPhoto(id: number, over: Partial<CullPhoto> = {}): CullPhoto {
  return {
    id,
    name: `IMG_${String(id).padStart(4, '0')}.JPG`,
    thumb: null,
    capturedAt: 1_700_000_000 + id,
    camera: 'Canon EOS R5',
    state: 'keeper',
    aiState: 'keeper',
    overridden: false,
    stackId: null,
    reasons: [],
    faces: 0,
    score: 0.5,
    moment: null,
    why: null,
    keepScore: null,
    issues: [],
    peopleCount: null,
    judgeStatus: 'done',
    width: 6000,
    height: 4000,
    rotate: 0,
    lens: null,
    focalMm: null,
    fNumber: null,
    exposure: null,
    iso: null,
    ...over,
  };
}

export function cullStack(id: number, photoIds: number[], bestId = photoIds[0], keeperIds: number[] = []): CullStack {
  return { id, photoIds, bestId, keeperIds };
}

export function cullCounts(over: Partial<CullCounts> = {}): CullCounts {
  return {
    photos: 0, scored: 0, keepers: 0, look: 0, similar: 0, reject: 0, pending: 0, failed: 0, judged: 0, judging: 0,
    startedAt: null, scoredAt: null, doneAt: null, judgeOnGpu: false, ...over,
  };
}

/** A record of the given photos and stacks, its counts taken from the photos unless given. */
export function cullRecord(photos: CullPhoto[], stacks: CullStack[], counts: Partial<CullCounts> = {}): CullView {
  const count = (state: CullPhoto['state']) => photos.filter((p) => p.state === state).length;
  const withStacks = stacks.map((s) => ({ ...s, keeperIds: s.photoIds.filter((id) => photos.find((p) => p.id === id)?.state === 'keeper') }));
  return {
    counts: cullCounts({
      photos: photos.length, scored: photos.length, keepers: count('keeper'), look: count('look'), similar: count('similar'), reject: count('reject'),
      ...counts,
    }),
    stacks: withStacks,
    photos,
    models: READY_MODELS,
  };
}
