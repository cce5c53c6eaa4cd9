import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { CullPhoto, CullState, CullView as CullRecord } from '../backend/types';
import { ViewActiveContext } from '../components/ViewActive';
import type { HandoffTracker } from '../job/handoffTracker';
import { cullPhoto, cullRecord, cullStack } from '../test/cull';
import { jobSnapshot } from '../test/jobs';
import { CullView } from './CullView';
import { captureTime, exifParts } from './SelectedPhotoPanel';
import { applyLocalState, GRID_KEY } from './rules';

// Stack 1: five frames, 3 keepers, 1 to look, 1 rejected; stack 2: photo 6 alone (similar, soft);
// stack 3: two keepers.
const inStack = (stackId: number, photo: CullPhoto) => ({ ...photo, stackId });
const RECORD = cullRecord(
  [
    inStack(1, cullPhoto(1, { score: 0.9, moment: 'first-dance', faces: 2 })),
    inStack(1, cullPhoto(2)),
    inStack(1, cullPhoto(3)),
    inStack(1, cullPhoto(4, { state: 'look', aiState: 'look' })),
    inStack(1, cullPhoto(5, { state: 'reject', aiState: 'reject' })),
    inStack(2, cullPhoto(6, { state: 'similar', aiState: 'similar', reasons: ['soft'], judgeStatus: 'none' })),
    inStack(3, cullPhoto(7)),
    inStack(3, cullPhoto(8)),
  ],
  [cullStack(1, [1, 2, 3, 4, 5], 1), cullStack(2, [6]), cullStack(3, [7, 8], 7)],
);

function backendWith(record: CullRecord = RECORD) {
  let stored = record;
  const fake = new FakeBackend().answer('cull_view', () => stored);
  fake.answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => (stored = applyLocalState(stored, fileId as number, state as CullState | null)));
  fake.answer('set_cull_rotate', () => stored);
  fake.fail('cull_large_preview', "This isn't available in this build yet.");
  return fake;
}

async function show(fake: FakeBackend, layout: { layout?: string; stacks?: boolean } = {}) {
  window.localStorage.setItem(GRID_KEY, JSON.stringify({ layout: 'grid', size: 220, stacks: true, ...layout }));
  const errors: string[] = [];
  const handoff: HandoffTracker = { status: null, busy: null, refresh: () => {}, sort: () => {}, send: () => {}, copy: () => {} };
  const view = render(
    <ViewActiveContext.Provider value={true}>
      <CullView backend={fake.api} jobId="j" snapshot={jobSnapshot({ jobId: 'j', cull: true })} cullTick={0} handoff={handoff} setError={(e) => errors.push(e)} />
    </ViewActiveContext.Provider>,
  );
  await act(async () => {});
  return { errors, view };
}

const sent = (fake: FakeBackend) => fake.callsOf('set_cull_state').map((c) => [c.args.fileId, c.args.state]);
const card = (name: RegExp | string) => screen.getByRole('button', { name }).parentElement as HTMLElement;
const inLoupe = () => screen.queryByRole('group', { name: 'Frames' }) !== null;
const panel = () => within(screen.getByRole('complementary', { name: 'Selected photo' }));
const selectedName = () => screen.getByRole('complementary', { name: 'Selected photo' }).querySelector('.cull-panel__name')?.textContent ?? null;
const press = async (target: Element, key: string) => {
  fireEvent.keyDown(target, { key, bubbles: true });
  await act(async () => {});
};

/** Keys that reached a listener on the window (the screen's map listens there too). */
function windowKeys() {
  const seen: string[] = [];
  const listener = (event: KeyboardEvent) => seen.push(event.key);
  window.addEventListener('keydown', listener);
  return { seen, stop: () => window.removeEventListener('keydown', listener) };
}

beforeEach(() => window.localStorage.clear());
afterEach(() => window.localStorage.clear());

describe('cards and labels', () => {
  it('a stack card names its frames and keeper; the badge gives the mix; all keepers no mix; a single photo no badge', async () => {
    await show(backendWith());
    const stacks = screen.getByRole('group', { name: 'Cull stacks' });
    expect(within(stacks).getByRole('button', { name: 'IMG_0001.JPG, 5 frames, has a keeper' })).toBeTruthy();
    const badge = within(stacks).getByRole('button', { name: 'Open stack, 5 frames, 3 keepers, 1 to look, 1 rejected' });
    expect(badge.title).toBe('Open stack (S) · 5 frames · 3 keepers, 1 to look, 1 rejected');
    expect(within(stacks).getByRole('button', { name: 'Open stack, 2 frames' }).title).toBe('Open stack (S) · 2 frames');
    const single = card('IMG_0006.JPG');
    expect(within(single).queryByRole('button', { name: /^Open stack/ })).toBeNull();
    expect(within(card('IMG_0001.JPG, 5 frames, has a keeper')).getByText('First dance')).toBeTruthy();
  });

  it('a frame card reads "{name}, {state}" and its position button opens the stack at its frame', async () => {
    await show(backendWith(), { stacks: false });
    const photos = screen.getByRole('group', { name: 'Cull photos' });
    expect(within(photos).getByRole('button', { name: 'IMG_0005.JPG, Rejected' }).title).toBe('IMG_0005.JPG · Rejected');
    const position = within(photos).getByRole('button', { name: 'Open stack at frame 2 of 5' });
    expect(position.title).toBe('Open stack (S) · frame 2 of 5');
    expect(position.textContent).toBe('2/5');
    fireEvent.click(position);
    expect(selectedName()).toBe('IMG_0002.JPG');
    // A photo alone in its stack has no position.
    expect(within(card('IMG_0006.JPG, Similar')).queryByRole('button', { name: /^Open stack at/ })).toBeNull();
    // Stack focus: the selected photo's stackmates are ringed, the others dimmed.
    expect(card('IMG_0003.JPG, Keeper').className).toContain('cull-card--mate');
    expect(card('IMG_0007.JPG, Keeper').className).toContain('cull-card--dim');
  });

  it('the details list: the badge or "Single", the cover\'s state, focus, faces and moment', async () => {
    await show(backendWith(), { layout: 'details' });
    const list = screen.getByRole('group', { name: 'Cull stacks' });
    const row = (name: string) => within(list).getByRole('button', { name }).parentElement as HTMLElement;
    const cells = (element: HTMLElement) => [...element.querySelectorAll('.cull-row__cell')].map((cell) => cell.textContent);
    expect(cells(row('IMG_0001.JPG, 5 frames, has a keeper'))).toStrictEqual(['IMG_0001.JPG', '5311', 'Keeper', 'Sharp', '2', 'First dance']);
    expect(cells(row('IMG_0006.JPG'))).toStrictEqual(['IMG_0006.JPG', 'Single', 'Similar', 'Soft', 'None', '']);
    expect(row('IMG_0006.JPG').querySelector('.cull-row__warn')?.textContent).toBe('Soft');
  });

  it('cards of stacks a filter hides stay in the page, hidden', async () => {
    await show(backendWith());
    fireEvent.click(screen.getByRole('button', { name: 'Decision' }), { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: 'Rejected (1)' }));
    const hidden = screen.getByRole('group', { name: 'Cull stacks' }).querySelector('[data-stack-id="2"]') as HTMLElement;
    expect(hidden).not.toBeNull();
    expect(hidden.hidden).toBe(true);
    expect((screen.getByRole('group', { name: 'Cull stacks' }).querySelector('[data-stack-id="1"]') as HTMLElement).hidden).toBe(false);
  });
});

describe('the decision switch', () => {
  it('on a similar photo it opens with the focus on "Keep"; "P" makes it a keeper; "P" on a keeper closes without a call', async () => {
    const fake = backendWith();
    await show(fake);
    fireEvent.click(within(card('IMG_0006.JPG')).getByRole('button', { name: 'Similar. Change decision' }));
    const menu = screen.getByRole('menu', { name: 'Decision for IMG_0006.JPG' });
    expect(document.activeElement).toBe(within(menu).getByRole('menuitemradio', { name: 'Keep' }));
    expect(within(menu).getByRole('menuitemradio', { name: 'Needs a look' }).title).toBe('Needs a look (U)');
    await press(document.activeElement!, 'p');
    expect(sent(fake)).toStrictEqual([[6, 'keeper']]);
    expect(screen.queryByRole('menu')).toBeNull();

    fireEvent.click(within(card('IMG_0007.JPG, 2 frames, has a keeper')).getByRole('button', { name: 'Keeper. Change decision' }));
    const keeper = screen.getByRole('menu', { name: 'Decision for IMG_0007.JPG' });
    expect(within(keeper).getByRole('menuitemradio', { name: 'Keep' }).getAttribute('aria-checked')).toBe('true');
    await press(document.activeElement!, 'P');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(sent(fake)).toHaveLength(1);
  });

  it('Escape closes the menu unseen by the window; Enter and Space on the closed switch open no loupe; an outside press closes', async () => {
    const fake = backendWith();
    await show(fake);
    const keys = windowKeys();
    try {
      const button = within(card('IMG_0006.JPG')).getByRole('button', { name: 'Similar. Change decision' });
      button.focus();
      await press(button, 'Enter');
      await press(button, ' ');
      expect(keys.seen).toStrictEqual([]);
      expect(inLoupe()).toBe(false);
      fireEvent.click(button);
      await press(document.activeElement!, 'Escape');
      expect(screen.queryByRole('menu')).toBeNull();
      expect(keys.seen).toStrictEqual([]);
      // "x" inside the open menu rejects once, through the menu only.
      fireEvent.click(within(card('IMG_0006.JPG')).getByRole('button', { name: 'Similar. Change decision' }));
      await press(document.activeElement!, 'x');
      expect(sent(fake)).toStrictEqual([[6, 'reject']]);
      expect(keys.seen).toStrictEqual([]);
    } finally {
      keys.stop();
    }
    fireEvent.click(within(card('IMG_0001.JPG, 5 frames, has a keeper')).getByRole('button', { name: 'Keeper. Change decision' }));
    expect(screen.getByRole('menu')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('double-clicks on the switch, the badge and the position button open no loupe; on the card they do', async () => {
    await show(backendWith());
    fireEvent.doubleClick(within(card('IMG_0006.JPG')).getByRole('button', { name: 'Similar. Change decision' }));
    fireEvent.doubleClick(screen.getByRole('button', { name: 'Open stack, 5 frames, 3 keepers, 1 to look, 1 rejected' }));
    expect(inLoupe()).toBe(false);
    fireEvent.doubleClick(screen.getByRole('button', { name: 'IMG_0006.JPG' }));
    expect(inLoupe()).toBe(true);
    expect(selectedName()).toBe('IMG_0006.JPG');
  });

  it('double-clicking the position button opens no loupe', async () => {
    await show(backendWith(), { stacks: false });
    fireEvent.doubleClick(screen.getByRole('button', { name: 'Open stack at frame 2 of 5' }));
    expect(inLoupe()).toBe(false);
  });
});

describe('keys under the guard', () => {
  it('Enter on a focused card opens the loupe on that card; Enter on the focused "Reject" opens none', async () => {
    const fake = backendWith();
    await show(fake);
    const reject = panel().getByRole('button', { name: 'Reject' });
    reject.focus();
    await press(reject, 'Enter');
    expect(inLoupe()).toBe(false);
    const target = screen.getByRole('button', { name: 'IMG_0007.JPG, 2 frames, has a keeper' });
    target.focus();
    await press(target, 'Enter');
    expect(inLoupe()).toBe(true);
    expect(selectedName()).toBe('IMG_0007.JPG');
  });
});

describe('the Selected photo panel', () => {
  const one = (over: Partial<CullPhoto>) => cullRecord([inStack(1, cullPhoto(1, over)), inStack(1, cullPhoto(2))], [cullStack(1, [1, 2], 1)]);

  it.each([
    [{ judgeStatus: 'failed' as const }, "Vusk AI couldn't check this frame"],
    [{ judgeStatus: 'none' as const }, 'Not checked by Vusk AI · similar frame'],
    [{ judgeStatus: 'waiting' as const }, 'Waiting for Vusk AI'],
    [{ judgeStatus: 'done' as const, issues: [] }, 'No problems the AI could see.'],
  ])('judge %o shows "%s"', async (over, text) => {
    await show(backendWith(one(over)));
    expect(panel().getByText(text)).toBeTruthy();
  });

  it('a verdict: moment, reason and issues as warning chips; exposure line, eyes closed with 2 faces', async () => {
    const record = one({
      moment: 'first-dance', why: 'Both faces lit.', issues: ['Closed eyes', '<b>blur</b>'], reasons: ['eyes'], faces: 2,
      focalMm: 50, fNumber: 2.8, exposure: '1/250', iso: 400, lens: 'RF 50mm F1.2', camera: 'Canon EOS R5',
    });
    await show(backendWith(record));
    const problems = panel().getByRole('group', { name: 'Problems the AI saw' });
    expect([...problems.querySelectorAll('.tone-warning')].map((chip) => chip.textContent)).toStrictEqual(['Closed eyes', '<b>blur</b>']);
    expect(panel().getByText('First dance')).toBeTruthy();
    expect(panel().getByText('Both faces lit.')).toBeTruthy();
    expect(panel().getByText('50 mm · f/2.8 · 1/250 s · ISO 400')).toBeTruthy();
    expect(panel().getByText('RF 50mm F1.2')).toBeTruthy();
    const details = screen.getByRole('complementary', { name: 'Selected photo' }).querySelector('dl')!;
    expect([...details.querySelectorAll('dd')].map((dd) => dd.textContent)).toStrictEqual(['Sharp', 'Closed', '2 faces']);
    expect(panel().getByText('Stack frames (2)')).toBeTruthy();
    expect(panel().getByRole('button', { name: 'Frame 1, IMG_0001.JPG, keeper' }).getAttribute('aria-pressed')).toBe('true');
  });

  it('"Keep" on an AI keeper sends "keeper" and stays "AI pick"; "Undo" sends null', async () => {
    const fake = backendWith(one({}));
    await show(fake);
    fireEvent.click(panel().getByRole('button', { name: 'Keep' }));
    await act(async () => {});
    expect(sent(fake)).toStrictEqual([[1, 'keeper']]);
    expect(panel().getByText(/AI pick/)).toBeTruthy();
    expect(panel().queryByRole('button', { name: 'Undo' })).toBeNull();
    fireEvent.click(panel().getByRole('button', { name: 'Reject' }));
    await act(async () => {});
    expect(panel().getByText(/Your pick/)).toBeTruthy();
    expect(panel().getByRole('button', { name: 'Reject' }).getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(panel().getByRole('button', { name: 'Undo' }));
    await act(async () => {});
    expect(sent(fake)).toStrictEqual([[1, 'keeper'], [1, 'reject'], [1, null]]);
  });

  it('without a selection it shows its empty state', async () => {
    await show(backendWith(cullRecord([], [])));
    expect(screen.getByText('Scoring the first photos…')).toBeTruthy();
    expect(panel().getByText('Select a stack to review its photos.')).toBeTruthy();
  });

  it('the exposure line writes whole numbers as is and one decimal otherwise; nothing without parts', () => {
    const none = { focalMm: null, fNumber: null, exposure: null, iso: null };
    expect(exifParts({ ...none, focalMm: 35.0, fNumber: 4 })).toBe('35 mm · f/4');
    expect(exifParts({ ...none, focalMm: 23.456, fNumber: 1.4 })).toBe('23.5 mm · f/1.4');
    expect(exifParts(none)).toBe('');
  });

  it('the capture time reads the same under every time zone (the UTC clock)', () => {
    const zone = process.env.TZ;
    try {
      process.env.TZ = 'UTC';
      const utc = captureTime(1_718_456_400, 'en-GB');
      process.env.TZ = 'Pacific/Kiritimati';
      expect(captureTime(1_718_456_400, 'en-GB')).toBe(utc);
      expect(utc).toBe('15 Jun 2024 · 13:00');
    } finally {
      process.env.TZ = zone;
    }
  });
});

describe('the loupe', () => {
  it('with stacks on the strip has a gap before each later stack start; ← at the first frame does nothing', async () => {
    await show(backendWith(), { layout: 'loupe' });
    const strip = screen.getByRole('group', { name: 'Frames' });
    const starts = [...strip.querySelectorAll('.cull-strip__frame--start')].map((frame) => frame.getAttribute('aria-label'));
    expect(starts).toStrictEqual(['IMG_0007.JPG']);
    expect(selectedName()).toBe('IMG_0001.JPG');
    expect(screen.getByText('1 / 8')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Previous photo' }) as HTMLButtonElement).disabled).toBe(true);
    await press(document.body, 'ArrowLeft');
    expect(selectedName()).toBe('IMG_0001.JPG');
    await press(document.body, 'ArrowRight');
    expect(selectedName()).toBe('IMG_0002.JPG');
    expect(screen.getByText('2 / 8')).toBeTruthy();
  });

  it('each step prefetches both neighbours, one call each not yet cached', async () => {
    const fake = backendWith();
    fake.answer('cull_large_preview', ({ fileId }: Record<string, unknown>) => `/p/${fileId}_2560_r0.jpg`);
    await show(fake, { layout: 'loupe' });
    await act(async () => {});
    const asked = () => fake.callsOf('cull_large_preview').map((c) => c.args.fileId).sort();
    expect(asked()).toStrictEqual([1, 2]);
    await press(document.body, 'ArrowRight');
    await act(async () => {});
    expect(asked()).toStrictEqual([1, 2, 3]);
    expect(fake.callsOf('cull_large_preview').every((c) => c.args.edge === 2560)).toBe(true);
  });
});
