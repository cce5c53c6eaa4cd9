import { describe, expect, it } from 'vitest';
import type { CullPhoto } from '../backend/types';
import { cullPhoto, cullRecord, cullStack } from '../test/cull';
import {
  NO_FILTERS, applyLocalState, fillPeopleCounts, flatList, loupeFrames, matches, mergeCullView, momentName, photoShape, readGridPrefs,
  readPanelWidth, shownStacks, stackCover, visibleMap, zoomSize,
} from './rules';
import type { CullFilters } from './rules';

const filters = (over: Partial<CullFilters>): CullFilters => ({ ...NO_FILTERS, ...over });

describe('one photo', () => {
  it.each([
    ['4000 × 3000 turned once', { width: 4000, height: 3000, rotate: 1 }, 'vertical'],
    ['4000 × 3000 turned twice', { width: 4000, height: 3000, rotate: 2 }, 'horizontal'],
    ['3000 × 2900', { width: 3000, height: 2900, rotate: 0 }, 'square'],
    ['3000 × 2800 (just over 5 %)', { width: 2800, height: 3000, rotate: 0 }, 'vertical'],
    ['a size not read', { width: 0, height: 0, rotate: 0 }, 'horizontal'],
    ['one side not read', { width: 0, height: 3000, rotate: 1 }, 'horizontal'],
  ])('shape of %s', (_name, size, shape) => expect(photoShape(size)).toBe(shape));

  it.each([
    ['0 faces, a judged count of 2', { faces: 0, peopleCount: 2 }, 'two'],
    ['3 faces, a judged count of 1', { faces: 3, peopleCount: 1 }, 'threePlus'],
    ['1 face, no judged count', { faces: 1, peopleCount: null }, 'one'],
    ['nobody', { faces: 0, peopleCount: null }, 'none'],
  ] as Array<[string, Partial<CullPhoto>, CullFilters['people']]>)('people of %s', (_name, over, people) => {
    const photo = cullPhoto(1, over);
    for (const option of ['none', 'one', 'two', 'threePlus'] as const) expect(matches(photo, filters({ people: option }))).toBe(option === people);
    expect(matches(photo, filters({ people: 'any' }))).toBe(true);
  });

  it('matches needs all four: state, people, shape and moment', () => {
    const photo = cullPhoto(1, { state: 'look', moment: 'first-dance', faces: 2, width: 4000, height: 6000 });
    expect(matches(photo, filters({ state: 'look', people: 'two', orientation: 'vertical', moment: 'first-dance' }))).toBe(true);
    expect(matches(photo, filters({ state: 'keeper' }))).toBe(false);
    expect(matches(photo, filters({ orientation: 'horizontal' }))).toBe(false);
    expect(matches(photo, filters({ moment: 'first dance' }))).toBe(false);
  });

  it.each([
    ['first-dance', 'First dance'],
    ['first dance', 'First dance'],
    ['cake-cutting-close', 'Cake cutting close'],
    ['speech', 'Speech'],
  ])('the moment %s reads %s', (moment, name) => expect(momentName(moment)).toBe(name));
});

describe('stacks, covers and lists', () => {
  // Stack 1: 1 (best, keeper), 2 (reject, 0.4), 3 (reject, 0.7); stack 2: 4 alone; stack 3: 5, 6.
  const photos = [
    cullPhoto(1, { state: 'keeper', score: 0.9 }),
    cullPhoto(2, { state: 'reject', score: 0.4 }),
    cullPhoto(3, { state: 'reject', score: 0.7 }),
    cullPhoto(4, { state: 'look', score: 0.5 }),
    cullPhoto(5, { state: 'keeper', score: 0.6 }),
    cullPhoto(6, { state: 'keeper', score: 0.6 }),
  ];
  const record = cullRecord(photos, [cullStack(1, [1, 2, 3], 1), cullStack(2, [4]), cullStack(3, [5, 6], 5)]);
  const all = new Map(photos.map((p) => [p.id, p]));

  it('with no filter and no search every stack shows, covered by its best photo', () => {
    expect(shownStacks(record.stacks, all, NO_FILTERS).map((s) => s.id)).toStrictEqual([1, 2, 3]);
    expect(record.stacks.map((s) => stackCover(s, all, NO_FILTERS))).toStrictEqual([1, 4, 5]);
    expect(flatList(record.photos, all, NO_FILTERS)).toStrictEqual([1, 2, 3, 4, 5, 6]);
  });

  it('"Rejected": the stack shows with its higher-scoring rejected frame as cover', () => {
    const rejected = filters({ state: 'reject' });
    expect(shownStacks(record.stacks, all, rejected).map((s) => s.id)).toStrictEqual([1]);
    expect(stackCover(record.stacks[0], all, rejected)).toBe(3);
    expect(flatList(record.photos, all, rejected)).toStrictEqual([2, 3]);
  });

  it('a search that leaves out the best photo covers the stack with its best-scoring hit; equal scores take the first', () => {
    const visible = visibleMap(all, new Set([2, 3, 5, 6]));
    expect(stackCover(record.stacks[0], visible, NO_FILTERS)).toBe(3);
    expect(stackCover(cullStack(3, [5, 6], 99), visible, NO_FILTERS)).toBe(5);
    expect(shownStacks(record.stacks, visible, NO_FILTERS).map((s) => s.id)).toStrictEqual([1, 3]);
    expect(stackCover(record.stacks[1], visible, NO_FILTERS)).toBeNull();
  });

  it('loupe frames mark the start of each stack of more than one photo', () => {
    expect(loupeFrames(record.stacks, all, NO_FILTERS)).toStrictEqual([
      { id: 1, stackStart: true },
      { id: 2, stackStart: false },
      { id: 3, stackStart: false },
      { id: 4, stackStart: false },
      { id: 5, stackStart: true },
      { id: 6, stackStart: false },
    ]);
    expect(loupeFrames(record.stacks, all, filters({ state: 'keeper' }))).toStrictEqual([
      { id: 1, stackStart: true },
      { id: 5, stackStart: true },
      { id: 6, stackStart: false },
    ]);
  });

  it('fillPeopleCounts gives a stack\'s largest judged count to its photos without one', () => {
    const map = fillPeopleCounts(
      [cullPhoto(1, { peopleCount: 2 }), cullPhoto(2, { peopleCount: null }), cullPhoto(3, { peopleCount: 4 }), cullPhoto(4), cullPhoto(5)],
      [cullStack(1, [1, 2, 3]), cullStack(2, [4, 5])],
    );
    expect([...map.values()].map((p) => p.peopleCount)).toStrictEqual([2, 4, 4, null, null]);
  });
});

describe('merging and local decisions', () => {
  const held = cullRecord([cullPhoto(1), cullPhoto(2, { issues: ['blur', 'eyes'] }), cullPhoto(3)], [cullStack(1, [1, 2]), cullStack(2, [3])]);

  it('keeps unchanged photos and stacks; replaces a photo whose issues differ in one element', () => {
    const next = structuredClone(held);
    next.photos[1].issues = ['blur', 'motion'];
    next.counts.judged = 3;
    const merged = mergeCullView(next, held);
    expect(merged.counts.judged).toBe(3);
    expect(merged.photos[0]).toBe(held.photos[0]);
    expect(merged.photos[1]).toBe(next.photos[1]);
    expect(merged.photos[2]).toBe(held.photos[2]);
    expect(merged.stacks[0]).toBe(held.stacks[0]);
    expect(mergeCullView(next, null)).toBe(next);
  });

  it('replaces a stack whose keepers changed, and a photo whose decision changed', () => {
    const next = structuredClone(held);
    next.photos[0].state = 'reject';
    next.stacks[0].keeperIds = [2];
    const merged = mergeCullView(next, held);
    expect(merged.photos[0]).toBe(next.photos[0]);
    expect(merged.stacks[0]).toBe(next.stacks[0]);
    expect(merged.stacks[1]).toBe(held.stacks[1]);
  });

  it('applyLocalState sets or removes the choice, recounts and rebuilds the keepers of stacks', () => {
    const rejected = applyLocalState(held, 1, 'reject');
    expect(rejected.photos[0]).toMatchObject({ state: 'reject', overridden: true });
    expect(rejected.counts).toMatchObject({ keepers: 2, reject: 1 });
    expect(rejected.stacks[0].keeperIds).toStrictEqual([2]);
    expect(rejected.stacks[1]).toBe(held.stacks[1]);
    const undone = applyLocalState(rejected, 1, null);
    expect(undone.photos[0]).toMatchObject({ state: 'keeper', overridden: false });
    expect(undone.stacks[0].keeperIds).toStrictEqual([1, 2]);
    expect(applyLocalState(held, 1, 'keeper').photos[0]).toMatchObject({ state: 'keeper', overridden: false });
  });
});

describe('stored preferences', () => {
  it.each([
    ['a stored size of 300', '{"layout":"details","size":300,"stacks":false}', { layout: 'details', size: 340, stacks: false }],
    ['180', '{"size":180}', { layout: 'grid', size: 140, stacks: true }],
    ['a size stored as text', '{"layout":"loupe","size":"520"}', { layout: 'loupe', size: 220, stacks: true }],
    ['a layout "survey"', '{"layout":"survey","size":520,"stacks":true}', { layout: 'grid', size: 520, stacks: true }],
    ['280, between 220 and 340', '{"size":280}', { layout: 'grid', size: 220, stacks: true }],
    ['unreadable text', '{layout', { layout: 'grid', size: 220, stacks: true }],
    ['nothing', null, { layout: 'grid', size: 220, stacks: true }],
    ['a bare number', '7', { layout: 'grid', size: 220, stacks: true }],
  ])('grid: %s', (_name, text, prefs) => expect(readGridPrefs(text)).toStrictEqual(prefs));

  it.each([
    ['900', 640],
    ['abc', 340],
    ['100', 280],
    ['333.6', 334],
    ['0', 340],
    ['-20', 340],
    ['', 340],
    [null, 340],
  ])('panel width %s reads %i', (text, width) => expect(readPanelWidth(text)).toBe(width));

  it.each([
    [220, 1, 340],
    [520, 1, 520],
    [140, -1, 140],
    [300, -1, 220],
    [180, 1, 220],
  ] as Array<[number, -1 | 1, number]>)('zoom from %i by %i gives %i', (size, step, next) => expect(zoomSize(size, step)).toBe(next));
});
