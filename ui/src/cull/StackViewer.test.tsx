import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { CullState, CullView as CullRecord } from '../backend/types';
import { ViewActiveContext } from '../components/ViewActive';
import type { HandoffTracker } from '../job/handoffTracker';
import { cullPhoto, cullRecord, cullStack } from '../test/cull';
import { jobSnapshot } from '../test/jobs';
import { CullView } from './CullView';
import { applyLocalState } from './rules';
import { frameRatio, stateBadge, surveyLayout } from './stackViewer';

// Stack 1: photos 1 to 5 (best 1); stack 2: 6 alone; stack 3: 7 and 8 (best 8).
const PHOTOS = [
  cullPhoto(1),
  cullPhoto(2, { state: 'reject', aiState: 'reject' }),
  cullPhoto(3, { state: 'look', aiState: 'look' }),
  cullPhoto(4, { state: 'similar', aiState: 'similar' }),
  cullPhoto(5),
  cullPhoto(6),
  cullPhoto(7, { state: 'similar', aiState: 'similar' }),
  cullPhoto(8),
];
const RECORD = cullRecord(PHOTOS, [cullStack(1, [1, 2, 3, 4, 5], 1), cullStack(2, [6]), cullStack(3, [7, 8], 8)]);
const name = (id: number) => `IMG_${String(id).padStart(4, '0')}.JPG`;

function stored(fake: FakeBackend, start: CullRecord = RECORD) {
  let record = start;
  fake.answer('cull_view', () => record);
  fake.answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => (record = applyLocalState(record, fileId as number, state as CullState | null)));
  fake.fail('cull_large_preview', "This isn't available in this build yet.");
  return {
    replace: (next: CullRecord) => (record = next),
  };
}

async function showScreen(fake: FakeBackend) {
  const handoff: HandoffTracker = { status: null, busy: null, refresh: () => {}, sort: () => {}, send: () => {}, copy: () => {} };
  const snapshot = jobSnapshot({ jobId: 'j', cull: true });
  const tree = (active: boolean) => (
    <ViewActiveContext.Provider value={active}>
      <CullView backend={fake.api} jobId="j" snapshot={snapshot} cullTick={0} handoff={handoff} setError={() => {}} />
    </ViewActiveContext.Provider>
  );
  const view = render(tree(true));
  await act(async () => {});
  return { ...view, setActive: (active: boolean) => view.rerender(tree(active)) };
}

const press = async (key: string, target: Element = document.activeElement ?? document.body) => {
  fireEvent.keyDown(target, { key, bubbles: true, cancelable: true });
  await act(async () => {});
};
const viewer = () => document.querySelector<HTMLDialogElement>('dialog.stack-viewer');
const sides = () => [...document.querySelectorAll('.compare-side')].map((side) => side.getAttribute('aria-label')!.replace(/^\w+: /, '').replace(/, \w+$/, ''));
const footerName = () => viewer()!.querySelector('.stack-viewer__acted-name')?.textContent ?? null;
const selectedName = () => screen.getByRole('complementary', { name: 'Selected photo' }).querySelector('.cull-panel__name')?.textContent ?? null;
const sent = (fake: FakeBackend) => fake.callsOf('set_cull_state').map((c) => [c.args.fileId, c.args.state]);

/** Selects photo `id` of stack 1 by the screen's arrows from its cover, then opens the viewer with "s". */
async function openOn(id: number) {
  for (let i = 1; i < id; i += 1) await press('ArrowRight', document.body);
  expect(selectedName()).toBe(name(id));
  await press('s', document.body);
  expect(viewer()?.open).toBe(true);
}

beforeEach(() => {
  window.localStorage.clear();
});

describe('compare', () => {
  it.each([
    { case: 'at opening', from: 3, keys: [], pair: [3, 1] },
    { case: '→ cycles the Candidate through the other frames', from: 3, keys: ['ArrowRight'], pair: [3, 2] },
    { case: '→ wraps around', from: 3, keys: ['ArrowRight', 'ArrowRight', 'ArrowRight', 'ArrowRight'], pair: [3, 1] },
    { case: '← wraps around backwards', from: 3, keys: ['ArrowLeft'], pair: [3, 5] },
    { case: '↑ swaps', from: 3, keys: ['ArrowUp'], pair: [1, 3] },
    { case: '↑ twice restores the pair', from: 3, keys: ['ArrowUp', 'ArrowUp'], pair: [3, 1] },
    { case: 'a Candidate moved then swapped', from: 1, keys: ['ArrowRight', 'ArrowUp'], pair: [3, 1] },
  ])('$case', async ({ from, keys, pair }) => {
    const fake = new FakeBackend();
    stored(fake);
    await showScreen(fake);
    await openOn(from);
    await press('c');
    for (const key of keys) await press(key);
    expect(sides()).toStrictEqual(pair.map(name));
    // The Candidate side is active after opening, a cycle and a swap; the footer names it.
    expect(footerName()).toBe(name(pair[1]));
  });

  it('a one-frame stack shows its frame on both sides; ←, → and ↑ leave both', async () => {
    const fake = new FakeBackend();
    stored(fake);
    await showScreen(fake);
    await press('ArrowDown', document.body);
    expect(selectedName()).toBe(name(6));
    await press('s', document.body);
    expect(viewer()!.querySelector('.stack-viewer__titles')!.textContent).toContain('Stack · 1 frames');
    await press('c');
    for (const key of ['ArrowLeft', 'ArrowRight', 'ArrowUp']) {
      await press(key);
      expect(sides()).toStrictEqual([name(6), name(6)]);
    }
  });

  it('pressing a side makes it active and the footer follows; the pair survives Survey and is fresh at the next opening', async () => {
    const fake = new FakeBackend();
    stored(fake);
    await showScreen(fake);
    await openOn(2);
    await press('c');
    await press('ArrowRight');
    expect(sides()).toStrictEqual([name(2), name(3)]);
    const select = document.querySelector('.compare-side')!;
    fireEvent.click(select);
    await act(async () => {});
    expect(select.getAttribute('aria-pressed')).toBe('true');
    expect(footerName()).toBe(name(2));
    await press('x');
    expect(sent(fake)).toStrictEqual([[2, 'reject']]);

    await press('n');
    expect(document.querySelector('.compare-side')).toBeNull();
    await press('c');
    expect(sides()).toStrictEqual([name(2), name(3)]);
    expect(footerName()).toBe(name(2));

    await press('Escape');
    expect(viewer()).toBeNull();
    await press('s', document.body);
    await press('c');
    expect(sides()).toStrictEqual([name(2), name(1)]);
    expect(footerName()).toBe(name(1));
  });
});

describe('badges and shapes', () => {
  it.each([
    [{ state: 'keeper', overridden: false }, 'Keeper', 'success'],
    [{ state: 'look', overridden: true }, 'Look', 'warning'],
    [{ state: 'reject', overridden: true }, 'Reject', 'danger'],
    // The AI's own reject: the user never chose it.
    [{ state: 'reject', overridden: false }, 'Similar', 'neutral'],
    [{ state: 'similar', overridden: false }, 'Similar', 'neutral'],
  ] as const)('%o reads %s', (photo, text, tone) => {
    expect(stateBadge(photo)).toStrictEqual({ text, tone });
  });

  it.each([
    [3000, 2000, 0, 1.5],
    [3000, 2000, 1, 2 / 3],
    [3000, 2000, 2, 1.5],
    [2000, 3000, 3, 1.5],
    [0, 2000, 1, 1.5],
    [3000, 0, 0, 1.5],
  ])('%i × %i turned %i times is %f wide for 1 high', (width, height, rotate, ratio) => {
    expect(frameRatio({ width, height, rotate })).toBeCloseTo(ratio, 6);
  });

  it('survey cells show every frame largest, at least 140 pixels wide', () => {
    expect(surveyLayout(5, 1000, 600, 8)).toStrictEqual({ columns: 3, cell: 328 });
    expect(surveyLayout(1, 1000, 600, 8)).toStrictEqual({ columns: 1, cell: 800 });
    // Too narrow for two: one column of the smallest cell, the body scrolls.
    expect(surveyLayout(4, 200, 100, 8)).toStrictEqual({ columns: 1, cell: 140 });
  });
});

describe('lifecycle', () => {
  it('a refresh without the photo shown closes the viewer and gives the focus back to the frames badge', async () => {
    const fake = new FakeBackend();
    const back = stored(fake);
    await showScreen(fake);
    const badge = screen.getByRole('button', { name: /^Open stack, 5 frames/ });
    badge.focus();
    fireEvent.click(badge);
    await act(async () => {});
    expect(viewer()?.open).toBe(true);
    // Frame 1 is current; the next record has dropped it.
    back.replace(cullRecord(PHOTOS.slice(1), [cullStack(1, [2, 3, 4, 5], 2), cullStack(2, [6]), cullStack(3, [7, 8], 8)]));
    fireEvent.focus(window);
    await act(async () => {});
    expect(viewer()).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: /^Open stack, 4 frames/ }));
  });

  it('a dialog closed by the platform leaves the viewer closed, its keys silent and the screen’s keys working', async () => {
    const fake = new FakeBackend();
    stored(fake);
    await showScreen(fake);
    await openOn(2);
    await act(async () => viewer()!.close());
    expect(viewer()).toBeNull();
    await press('c', document.body);
    expect(viewer()).toBeNull();
    await press('ArrowRight', document.body);
    expect(selectedName()).toBe(name(3));
    await press('x', document.body);
    expect(sent(fake)).toStrictEqual([[3, 'reject']]);
  });

  it('a stack inserted before the open one moves the ids; the viewer stays on its frames and "x" sends the footer’s photo', async () => {
    const fake = new FakeBackend();
    const back = stored(fake);
    await showScreen(fake);
    await openOn(4);
    expect(footerName()).toBe(name(4));
    // An earlier photo arrives: the stacks after it take new ids, and id 1 is now another burst.
    const early = cullPhoto(9, { capturedAt: 1_600_000_000 });
    back.replace(
      cullRecord([early, ...PHOTOS], [cullStack(1, [9]), cullStack(2, [1, 2, 3, 4, 5], 1), cullStack(3, [6]), cullStack(4, [7, 8], 8)]),
    );
    fireEvent.focus(window);
    await act(async () => {});
    expect(viewer()?.open).toBe(true);
    expect(viewer()!.querySelector('.stack-viewer__titles')!.textContent).toContain('Stack · 5 frames');
    expect(viewer()!.querySelector('h2')!.textContent).toBe(name(4));
    expect(footerName()).toBe(name(4));
    await press('x');
    expect(sent(fake)).toStrictEqual([[4, 'reject']]);
    await press('ArrowRight');
    expect(footerName()).toBe(name(5));
  });

  it('the dialog’s cancel closes the help first, then the viewer; an inactive tab hides the viewer without closing it', async () => {
    const fake = new FakeBackend();
    stored(fake);
    const view = await showScreen(fake);
    await openOn(2);
    await press('e');
    await press('?');
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
    await act(async () => void viewer()!.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(screen.queryByRole('dialog', { name: 'Keyboard shortcuts' })).toBeNull();
    expect(viewer()?.open).toBe(true);

    // Another tab or an overlay in front: hidden, its keys silent, its mode and frame kept.
    await act(async () => view.setActive(false));
    expect(viewer()?.open).toBe(false);
    await press('g', document.body);
    await press('x', document.body);
    expect(sent(fake)).toStrictEqual([]);
    await act(async () => view.setActive(true));
    expect(viewer()?.open).toBe(true);
    expect(viewer()!.querySelector('.stack-viewer__stage')).not.toBeNull();
    expect(within(viewer()!).getByText('Frame 2 of 5')).toBeTruthy();

    await act(async () => void viewer()!.dispatchEvent(new Event('cancel', { cancelable: true })));
    expect(viewer()).toBeNull();
  });

  it('"s" opens the viewer on the selected frame; the screen’s map rests while it is open', async () => {
    const fake = new FakeBackend();
    stored(fake);
    await showScreen(fake);
    await openOn(1);
    const before = selectedName();
    // "+" zooms the screen's grid; the viewer has no such key.
    const size = screen.getByRole('slider', { name: 'Photo size' }).getAttribute('aria-valuetext');
    await press('+');
    expect(screen.getByRole('slider', { name: 'Photo size', hidden: true }).getAttribute('aria-valuetext')).toBe(size);
    await press('ArrowRight');
    expect(selectedName()).toBe(name(2));
    expect(before).toBe(name(1));
    expect(within(viewer()!).getByText('Frame 2 of 5')).toBeTruthy();
  });
});
