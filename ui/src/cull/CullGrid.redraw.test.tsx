// Which cards draw again: every card's decision switch counts the renders of its card.
import { act, render } from '@testing-library/react';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { CullPhoto, CullView as CullRecord } from '../backend/types';
import { cullPhoto, cullRecord, cullStack } from '../test/cull';
import { CullGrid } from './CullGrid';
import { CullSharedContext, LargePreviewCache } from './largePreviews';
import { applyLocalState, fillPeopleCounts, flatList, mergeCullView, NO_FILTERS, shownStacks } from './rules';

const renders = new Map<number, number>();
vi.mock('./DecisionSwitch', () => ({
  DecisionSwitch: ({ photo }: { photo: CullPhoto }) => {
    renders.set(photo.id, (renders.get(photo.id) ?? 0) + 1);
    return null;
  },
}));

const copy = (record: CullRecord): CullRecord => JSON.parse(JSON.stringify(record)) as CullRecord;
const RECORD = cullRecord(
  Array.from({ length: 12 }, (_, i) => ({ ...cullPhoto(i + 1, { moment: 'speech' }), stackId: Math.floor(i / 3) + 1 })),
  Array.from({ length: 4 }, (_, s) => cullStack(s + 1, [s * 3 + 1, s * 3 + 2, s * 3 + 3])),
);

function Grid({ record, stacksOff }: { record: CullRecord; stacksOff: boolean }) {
  const visible = fillPeopleCounts(record.photos, record.stacks);
  const shown = shownStacks(record.stacks, visible, NO_FILTERS);
  const fake = new FakeBackend();
  return (
    <CullSharedContext.Provider value={shared(fake)}>
      <CullGrid
        jobId="j"
        stacks={record.stacks}
        shownIds={new Set(shown.map((stack) => stack.id))}
        photos={new Map(record.photos.map((photo) => [photo.id, photo]))}
        visible={visible}
        flat={flatList(record.photos, visible, NO_FILTERS)}
        selected={1}
        layout="grid"
        size={220}
        filters={NO_FILTERS}
        stacksOff={stacksOff}
        select={() => {}}
        openLoupe={() => {}}
        openStack={() => {}}
        setState={() => {}}
      />
    </CullSharedContext.Provider>
  );
}
let sharedValue: { backend: FakeBackend['api']; cache: LargePreviewCache } | null = null;
const shared = (fake: FakeBackend) => (sharedValue ??= { backend: fake.api, cache: new LargePreviewCache(fake.api) });

beforeEach(() => {
  renders.clear();
  sharedValue = null;
});
const drawn = () => [...renders.keys()].sort((a, b) => a - b);

describe.each([
  ['stack grid', false],
  ['frame grid', true],
])('redraws of the %s', (_name, stacksOff) => {
  it('an identical record draws no card; a changed moment draws that card only; a decision only the cards it touches', () => {
    const view = render(<Grid record={RECORD} stacksOff={stacksOff} />);
    expect(renders.size).toBe(stacksOff ? 12 : 4);
    renders.clear();

    let held = mergeCullView(copy(RECORD), RECORD);
    view.rerender(<Grid record={held} stacksOff={stacksOff} />);
    expect(drawn()).toStrictEqual([]);

    // Photo 4 is the cover of stack 2 (its best photo).
    const changed = copy(RECORD);
    changed.photos[3].moment = 'first-dance';
    held = mergeCullView(changed, held);
    view.rerender(<Grid record={held} stacksOff={stacksOff} />);
    expect(drawn()).toStrictEqual([4]);
    renders.clear();

    // Rejecting photo 8 changes its own card, and in the stack grid the card of its stack (whose
    // mix changed), drawn with its cover, photo 7.
    held = applyLocalState(held, 8, 'reject');
    view.rerender(<Grid record={held} stacksOff={stacksOff} />);
    expect(drawn()).toStrictEqual(stacksOff ? [8] : [7]);
  });
});

describe('ratio reports', () => {
  afterEach(() => vi.unstubAllGlobals());

  it('200 thumbnails reporting within one frame cause one grid render; reports under 0.01 change nothing', async () => {
    const frames: FrameRequestCallback[] = [];
    vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => frames.push(callback));
    vi.stubGlobal('cancelAnimationFrame', () => {});
    const photos = Array.from({ length: 200 }, (_, i) => ({ ...cullPhoto(i + 1, { thumb: `/t/${i + 1}.jpg` }), stackId: i + 1 }));
    const record = cullRecord(photos, photos.map((photo) => cullStack(photo.id, [photo.id])));
    let commits = 0;
    const view = render(
      <Profiler id="grid" onRender={() => (commits += 1)}>
        <Grid record={record} stacksOff={false} />
      </Profiler>,
    );
    const images = [...view.container.querySelectorAll<HTMLImageElement>('img.cull-thumb__img')];
    expect(images).toHaveLength(200);
    const load = (ratio: (i: number) => number) => {
      images.forEach((image, i) => {
        Object.defineProperty(image, 'naturalWidth', { configurable: true, value: Math.round(480 * ratio(i)) });
        Object.defineProperty(image, 'naturalHeight', { configurable: true, value: 480 });
        image.dispatchEvent(new Event('load'));
      });
    };
    commits = 0;
    load((i) => (i % 2 === 0 ? 2 / 3 : 1));
    expect(frames).toHaveLength(1);
    expect(commits).toBe(0);
    await act(async () => frames.shift()!(0));
    expect(commits).toBe(1);
    const box = (i: number) => (images[i].closest('.cull-card') as HTMLElement).style;
    expect(box(0).aspectRatio).toBe(`${2 / 3} / 1`);
    expect(box(1).flexBasis).toBe('220px');
    // The same ratios again, a hair off: no change, no render.
    commits = 0;
    load((i) => (i % 2 === 0 ? 2 / 3 + 0.001 : 1));
    await act(async () => frames.shift()!(0));
    expect(commits).toBe(0);
    // Leaving the page cancels what is pending.
    view.unmount();
  });
});
