// Which cards draw again: every card's decision switch counts the renders of its card.
import { render } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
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
