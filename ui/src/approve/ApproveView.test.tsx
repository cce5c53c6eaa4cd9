import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import type { LevelSuggestion, ReviewItem } from '../backend/types';
import { ViewActiveContext } from '../components/ViewActive';
import { ApproveView } from './ApproveView';
import { fitScale, formatAngle, imageLayout } from './frame';

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const still = (fileId: number, over: Partial<ReviewItem> = {}): ReviewItem => ({
  fileId,
  name: `DCIM/100CANON/IMG_${fileId}.JPG`,
  previewPath: `/cache/previews/job-1/${fileId}.jpg`,
  basePath: `/cache/previews/job-1/${fileId}-base.jpg`,
  approved: false,
  rotate: 0,
  straighten: 0,
  ...over,
});

/**
 * A back end that keeps the review items as the real one does: "edit_photo" stores and returns
 * the item, "approve_photos" marks the ids approved.
 */
function reviewBackend(items: ReviewItem[]) {
  const fake = new FakeBackend();
  const store = new Map(items.map((item) => [item.fileId, { ...item }]));
  fake
    .answer('review_items', () => [...store.values()].map((item) => ({ ...item })))
    .answer('edit_photo', ({ fileId, rotate, straighten }: Record<string, unknown>) => {
      const item = { ...store.get(fileId as number)!, rotate: rotate as number, straighten: straighten as number };
      store.set(item.fileId, item);
      return { ...item };
    })
    .answer('approve_photos', ({ fileIds }: Record<string, unknown>) => {
      for (const id of fileIds as number[]) store.get(id)!.approved = true;
      return null;
    });
  return { fake, store };
}

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const waitLoad = () => act(() => vi.advanceTimersByTimeAsync(300));

async function open(fake: FakeBackend, { active = true } = {}) {
  const tree = (readyCount: number) => (
    <ViewActiveContext.Provider value={active}>
      <ApproveView backend={fake.api} jobId="job-1" readyCount={readyCount} />
    </ViewActiveContext.Provider>
  );
  const view = render(tree(0));
  await waitLoad();
  return { ...view, ready: (readyCount: number) => view.rerender(tree(readyCount)) };
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

const rail = () => screen.getByRole('listbox', { name: 'Stills' });
const stillEl = (fileId: number) => rail().querySelector<HTMLElement>(`[data-file-id="${fileId}"]`)!;
const tick = (fileId: number, init: MouseEventInit = {}) => fireEvent.click(within(stillEl(fileId)).getByRole('checkbox'), init);
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const edits = (fake: FakeBackend) => fake.callsOf('edit_photo').map((c) => [c.args.fileId, c.args.rotate, c.args.straighten]);
const tickedIds = () => [...rail().querySelectorAll('[aria-selected="true"]')].map((el) => Number(el.getAttribute('data-file-id')));
const currentId = () => Number(rail().querySelector('[aria-current="true"]')?.getAttribute('data-file-id'));
const key = (init: KeyboardEventInit, target: EventTarget = document.body) =>
  act(() => {
    target.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, cancelable: true, ...init }));
  });

describe('targets and edit rules', () => {
  it('with no tick every tool acts on the current still only', async () => {
    const { fake } = reviewBackend([still(1), still(2), still(3)]);
    await open(fake);
    expect(currentId()).toBe(1);
    fireEvent.click(button('Rotate right'));
    await settle();
    fireEvent.click(stillEl(2));
    fireEvent.click(button('Rotate left'));
    await settle();
    expect(edits(fake)).toStrictEqual([
      [1, 1, 0],
      [2, 3, 0],
    ]);
    expect(screen.getByRole('toolbar').querySelector('.approve-tools__caption')!.textContent).toBe('IMG_2.JPG');
  });

  it('with ticks, the ticked stills not approved; the current one only if ticked; each turns from its own rotation', async () => {
    const { fake } = reviewBackend([still(1), still(2, { rotate: 1 }), still(3, { rotate: 3 }), still(4, { approved: true })]);
    await open(fake);
    fireEvent.click(button(/^All/));
    tick(2);
    tick(3);
    tick(4);
    expect(screen.getByRole('toolbar').querySelector('.approve-tools__caption')!.textContent).toBe('2 selected');
    expect(screen.getByText('3 selected')).toBeTruthy();
    expect(button('Approve 2')).toBeTruthy();
    fireEvent.click(button('Rotate right'));
    await settle();
    expect(edits(fake)).toStrictEqual([
      [2, 2, 0],
      [3, 0, 0],
    ]);
    // The rail shows the new versions at once.
    expect(stillEl(2).querySelector('img')!.getAttribute('src')).toBe('asset://localhost/cache/previews/job-1/2.jpg?v=2_0');
  });

  it('an edit that changes nothing sends no call', async () => {
    const { fake } = reviewBackend([still(1), still(2, { rotate: 2 })]);
    await open(fake);
    tick(1);
    tick(2);
    fireEvent.click(button('Reset'));
    await settle();
    expect(edits(fake)).toStrictEqual([[2, 0, 0]]);
  });

  it('a batch whose second call fails keeps the first edit and shows the error', async () => {
    const { fake, store } = reviewBackend([still(1), still(2), still(3)]);
    let n = 0;
    fake.answer('edit_photo', ({ fileId, rotate, straighten }: Record<string, unknown>) => {
      if (++n === 2) throw 'Preview file is missing';
      const item = { ...store.get(fileId as number)!, rotate: rotate as number, straighten: straighten as number };
      store.set(item.fileId, item);
      return item;
    });
    await open(fake);
    [1, 2, 3].forEach((id) => tick(id));
    fireEvent.click(button('Rotate left'));
    await settle();
    expect(edits(fake)).toStrictEqual([
      [1, 3, 0],
      [2, 3, 0],
    ]);
    expect(screen.getByRole('alert').textContent).toBe('Preview file is missing');
    expect(stillEl(1).querySelector('img')!.getAttribute('src')).toMatch(/\?v=3_0$/);
    expect(stillEl(2).querySelector('img')!.getAttribute('src')).toMatch(/\?v=0_0$/);
    // The batch is over: the tools take the next request.
    expect(button('Rotate left').getAttribute('aria-disabled')).toBeNull();
  });

  it('the slider moves only the shown still; its release applies to every target; a double click levels', async () => {
    const { fake } = reviewBackend([still(1), still(2), still(3, { straighten: 1 })]);
    await open(fake);
    const image = () => screen.getByRole('img', { name: 'IMG_1.JPG' });
    const slider = screen.getByRole('slider', { name: 'Straighten' });
    tick(1);
    tick(3);
    fireEvent.pointerDown(slider);
    expect(document.querySelector('.approve-frame__grid')).not.toBeNull();
    fireEvent.change(slider, { target: { value: '2.5' } });
    expect(image().style.transform).toContain('rotate(2.5deg)');
    expect(screen.getByText('+2.5°')).toBeTruthy();
    expect(fake.callsOf('edit_photo')).toHaveLength(0);
    fireEvent.pointerUp(window);
    await settle();
    expect(document.querySelector('.approve-frame__grid')).toBeNull();
    expect(edits(fake)).toStrictEqual([
      [1, 0, 2.5],
      [3, 0, 2.5],
    ]);
    fireEvent.doubleClick(slider);
    await settle();
    expect(edits(fake).slice(2)).toStrictEqual([
      [1, 0, 0],
      [3, 0, 0],
    ]);
  });

  it('a key that moves the slider applies on release; other keys there do not', async () => {
    const { fake } = reviewBackend([still(1)]);
    await open(fake);
    const slider = screen.getByRole('slider', { name: 'Straighten' });
    fireEvent.keyUp(slider, { key: 'Tab' });
    fireEvent.change(slider, { target: { value: '0.1' } });
    fireEvent.keyUp(slider, { key: 'ArrowRight' });
    await settle();
    expect(edits(fake)).toStrictEqual([[1, 0, 0.1]]);
  });

  it('slider keys pressed while an edit runs add up and apply when it ends', async () => {
    const { fake, store } = reviewBackend([still(1)]);
    const first = deferred<void>();
    fake.answer('edit_photo', async ({ fileId, rotate, straighten }: Record<string, unknown>) => {
      if (fake.callsOf('edit_photo').length === 1) await first.promise;
      const item = { ...store.get(fileId as number)!, rotate: rotate as number, straighten: straighten as number };
      store.set(item.fileId, item);
      return item;
    });
    await open(fake);
    const slider = screen.getByRole('slider', { name: 'Straighten' }) as HTMLInputElement;
    for (const value of ['0.1', '0.2', '0.3']) {
      fireEvent.change(slider, { target: { value } });
      fireEvent.keyUp(slider, { key: 'ArrowRight' });
      await settle();
    }
    expect(slider.value).toBe('0.3');
    first.resolve();
    await settle();
    expect(edits(fake)).toStrictEqual([
      [1, 0, 0.1],
      [1, 0, 0.3],
    ]);
    expect(slider.value).toBe('0.3');
  });

  it('moving the slider over a still that is not a target shows it back as stored after the release', async () => {
    const { fake } = reviewBackend([still(1), still(2)]);
    await open(fake);
    tick(2);
    const slider = screen.getByRole('slider', { name: 'Straighten' });
    fireEvent.pointerDown(slider);
    fireEvent.change(slider, { target: { value: '-3' } });
    fireEvent.pointerUp(window);
    await settle();
    expect(edits(fake)).toStrictEqual([[2, 0, -3]]);
    expect(screen.getByRole('img', { name: 'IMG_1.JPG' }).style.transform).toContain('rotate(0deg)');
  });
});

describe('ticking', () => {
  it('Shift ranges run from the anchor either way and only add', async () => {
    const { fake } = reviewBackend([1, 2, 3, 4, 5, 6].map((id) => still(id)));
    await open(fake);
    tick(2);
    fireEvent.click(stillEl(5), { shiftKey: true });
    expect(tickedIds()).toStrictEqual([2, 3, 4, 5]);
    tick(4);
    expect(tickedIds()).toStrictEqual([2, 3, 5]);
    // Upwards from the new anchor 4.
    tick(1, { shiftKey: true });
    expect(tickedIds()).toStrictEqual([1, 2, 3, 4, 5]);
    // Ctrl-click ticks without a range; a plain click only makes current.
    fireEvent.click(stillEl(6), { ctrlKey: true });
    fireEvent.click(stillEl(3));
    expect(tickedIds()).toStrictEqual([1, 2, 3, 4, 5, 6]);
    expect(currentId()).toBe(3);
  });

  it('"Select all" ticks every visible still, then clears', async () => {
    const { fake } = reviewBackend([still(1), still(2), still(3, { approved: true })]);
    await open(fake);
    const all = screen.getByRole('checkbox', { name: 'Select all' });
    fireEvent.click(all);
    expect(tickedIds()).toStrictEqual([1, 2]);
    fireEvent.click(all);
    expect(tickedIds()).toStrictEqual([]);
    expect(screen.queryByText(/selected$/)).toBeNull();
  });
});

describe('automatic levelling', () => {
  it('straightens only what needs it and counts the photos without clear lines', async () => {
    const { fake } = reviewBackend([still(1, { straighten: 1 }), still(2), still(3), still(4, { approved: true })]);
    const level = deferred<LevelSuggestion[]>();
    fake.answer('suggest_level', () => level.promise);
    await open(fake);
    fireEvent.click(button('Auto straighten all'));
    await settle();
    expect(screen.getByText('Measuring 3 photos…')).toBeTruthy();
    expect(fake.callsOf('suggest_level')[0].args.fileIds).toStrictEqual([1, 2, 3]);
    // Enter while levelling runs approves nothing.
    await key({ key: 'Enter' });
    level.resolve([
      { fileId: 1, angle: 1.04 },
      { fileId: 2, angle: null },
      { fileId: 3, angle: 2.4 },
    ]);
    await settle();
    expect(screen.getByText('Straightened 1 · 1 had no clear lines')).toBeTruthy();
    expect(edits(fake)).toStrictEqual([[3, 0, 2.4]]);
    expect(fake.callsOf('approve_photos')).toHaveLength(0);
    expect(within(stillEl(3)).getByText('auto').getAttribute('title')).toBe('Auto straightened +2.4°');
    // A hand edit takes the badge away.
    fireEvent.click(stillEl(3));
    fireEvent.click(button('Rotate right'));
    await settle();
    expect(within(stillEl(3)).queryByText('auto')).toBeNull();
  });

  it('a suggestion 0.03° from the current angle is not applied; the ticked stills alone are measured', async () => {
    const { fake } = reviewBackend([still(1, { straighten: -2 }), still(2), still(3)]);
    fake.answer('suggest_level', [{ fileId: 1, angle: -2.03 }]);
    await open(fake);
    tick(1);
    fireEvent.click(button('Auto straighten 1'));
    await settle();
    expect(fake.callsOf('suggest_level')[0].args.fileIds).toStrictEqual([1]);
    expect(fake.callsOf('edit_photo')).toHaveLength(0);
    expect(screen.getByText('Nothing needed straightening')).toBeTruthy();
  });

  it('a failure shows its text and clears the status', async () => {
    const { fake } = reviewBackend([still(1)]);
    fake.fail('suggest_level', 'The levelling model is not installed');
    await open(fake);
    fireEvent.click(button('Auto straighten all'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The levelling model is not installed');
    expect(screen.queryByText(/Measuring/)).toBeNull();
    expect(button('Auto straighten all').title).toBe('Straighten every waiting still automatically');
  });
});

describe('loading', () => {
  it('a readiness count rising every 100 ms reads the list once, 300 ms after the last change', async () => {
    const { fake } = reviewBackend([still(1)]);
    const view = render(<ApproveView backend={fake.api} jobId="job-1" readyCount={0} />);
    for (let count = 1; count <= 10; count++) {
      await act(() => vi.advanceTimersByTimeAsync(100));
      view.rerender(<ApproveView backend={fake.api} jobId="job-1" readyCount={count} />);
    }
    await act(() => vi.advanceTimersByTimeAsync(299));
    expect(fake.callsOf('review_items')).toHaveLength(0);
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(fake.callsOf('review_items')).toHaveLength(1);
    expect(currentId()).toBe(1);
  });

  it('drops a list read before an approval was confirmed, and reads again', async () => {
    const { fake, store } = reviewBackend([still(1), still(2), still(3)]);
    const view = await open(fake);
    // A new preview: the list is asked again, and its answer is held back.
    const late = deferred<ReviewItem[]>();
    fake.answer('review_items', () => late.promise);
    view.ready(1);
    await waitLoad();
    tick(1);
    tick(2);
    fireEvent.click(button('Approve 2'));
    await settle();
    expect(fake.callsOf('approve_photos')[0].args.fileIds).toStrictEqual([1, 2]);
    // The old answer arrives after the approval: it would show both as waiting again.
    late.resolve([still(1), still(2), still(3)]);
    await settle();
    expect(screen.getByRole('button', { name: 'Waiting 1' })).toBeTruthy();
    expect(tickedIds()).toStrictEqual([]);
    fake.answer('review_items', () => [...store.values()]);
    await waitLoad();
    expect(fake.callsOf('review_items')).toHaveLength(3);
    expect(screen.getByRole('button', { name: 'Approved 2' })).toBeTruthy();
  });

  it('shows a failed list unchanged as the alert, with no text of its own', async () => {
    const fake = new FakeBackend().fail('review_items', NOT_BUILT);
    const { container } = await open(fake);
    expect(screen.getByRole('alert').textContent).toBe(NOT_BUILT);
    expect(screen.getByText('Stills appear here as their previews are made.')).toBeTruthy();
    expect(container.textContent!.split('isn\'t available').length).toBe(2);
    expect(container.textContent).not.toContain('isn’t available');
  });
});

describe('approving', () => {
  it('approves the targets, clears the ticks and moves on to the first waiting still', async () => {
    const { fake } = reviewBackend([still(1), still(2), still(3)]);
    await open(fake);
    fireEvent.click(stillEl(2));
    fireEvent.click(button('Approve'));
    await settle();
    expect(fake.callsOf('approve_photos')[0].args).toStrictEqual({ jobId: 'job-1', fileIds: [2] });
    expect(currentId()).toBe(1);
    expect(screen.getByRole('button', { name: 'Waiting 2' })).toBeTruthy();
    fireEvent.click(button('Approved 1'));
    expect(screen.getByText('Approved · sent to the gallery')).toBeTruthy();
    expect(within(stillEl(2)).getByTitle('Approved')).toBeTruthy();
    // Nothing approved is a target: the tools are off.
    expect((button('Approve') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Rotate left') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a failure shows its text and changes nothing', async () => {
    const { fake } = reviewBackend([still(1)]);
    fake.fail('approve_photos', 'The gallery is full');
    await open(fake);
    fireEvent.click(button('Approve'));
    await settle();
    expect(screen.getByRole('alert').textContent).toBe('The gallery is full');
    expect(screen.getByRole('button', { name: 'Waiting 1' })).toBeTruthy();
  });

  it('does nothing while an edit runs, by button or by Enter', async () => {
    const { fake } = reviewBackend([still(1), still(2)]);
    const edit = deferred<ReviewItem>();
    fake.answer('edit_photo', () => edit.promise);
    await open(fake);
    tick(1);
    tick(2);
    fireEvent.click(button('Rotate right'));
    await settle();
    await key({ key: 'Enter' });
    fireEvent.click(button('Approve 2'));
    await settle();
    expect(fake.callsOf('approve_photos')).toHaveLength(0);
    expect(button('Approve 2').getAttribute('aria-disabled')).toBe('true');
    expect(screen.getByText('Saving…')).toBeTruthy();
  });

  it('a still without a base preview waits for it and can still be ticked and approved', async () => {
    const { fake } = reviewBackend([still(1, { basePath: null, previewPath: null })]);
    await open(fake);
    expect(screen.getByText('Waiting for the first preview…')).toBeTruthy();
    tick(1);
    expect(tickedIds()).toStrictEqual([1]);
    fireEvent.click(button('Approve'));
    await settle();
    expect(fake.callsOf('approve_photos')[0].args.fileIds).toStrictEqual([1]);
    expect(screen.getByText('Nothing here.')).toBeTruthy();
  });
});

describe('keys', () => {
  it('arrows move and stop at the ends, Space ticks, Enter approves, a held Enter does not repeat', async () => {
    const { fake } = reviewBackend([still(1), still(2), still(3)]);
    await open(fake);
    await key({ key: 'ArrowUp' });
    expect(currentId()).toBe(1);
    await key({ key: 'ArrowDown' });
    await key({ key: 'ArrowRight' });
    await key({ key: 'ArrowRight' });
    expect(currentId()).toBe(3);
    await key({ key: 'ArrowLeft' });
    expect(currentId()).toBe(2);
    await key({ key: ' ' });
    expect(tickedIds()).toStrictEqual([2]);
    await key({ key: 'ArrowUp' });
    await key({ key: 'Enter', repeat: true });
    expect(fake.callsOf('approve_photos')).toHaveLength(0);
    await key({ key: 'Enter' });
    await settle();
    expect(fake.callsOf('approve_photos')[0].args.fileIds).toStrictEqual([2]);
  });

  it('a tab that is not current, or under an overlay, takes no key', async () => {
    const { fake } = reviewBackend([still(1), still(2)]);
    await open(fake, { active: false });
    await key({ key: 'Enter' });
    await key({ key: 'ArrowDown' });
    await settle();
    expect(fake.callsOf('approve_photos')).toHaveLength(0);
    expect(currentId()).toBe(1);
  });

  it('Enter on a focused tool presses the tool, never approves', async () => {
    const { fake } = reviewBackend([still(1)]);
    await open(fake);
    await key({ key: 'Enter' }, button('Rotate left'));
    await key({ key: ' ' }, screen.getByRole('checkbox', { name: 'Select IMG_1.JPG' }));
    await settle();
    expect(fake.callsOf('approve_photos')).toHaveLength(0);
    expect(tickedIds()).toStrictEqual([]);
  });
});

describe('the large image', () => {
  it.each([
    [3000, 2000, 0, 1],
    [3000, 2000, 10, 0.803],
    [3000, 2000, -10, 0.803],
    [2000, 3000, 10, 0.803],
    [1000, 1000, 45, 0.7071],
  ])('fitScale(%i, %i, %f) = %f', (w, h, a, scale) => expect(fitScale(w, h, a)).toBeCloseTo(scale, 4));

  it.each([
    [2.44, '+2.4°'],
    [-0.5, '-0.5°'],
    [-0.04, '0.0°'],
    [0, '0.0°'],
    [45, '+45.0°'],
  ])('angle %f reads %s', (a, text) => expect(formatAngle(a)).toBe(text));

  it.each([
    ['unknown size', null, 1, 1.5, 200 / 3],
    ['landscape, no turn', { width: 3000, height: 2000 }, 0, 1.5, 100],
    ['landscape, a quarter turn', { width: 3000, height: 2000 }, 1, 2000 / 3000, 150],
    ['landscape, half a turn', { width: 3000, height: 2000 }, 2, 1.5, 100],
    ['portrait, three quarters', { width: 2000, height: 3000 }, 3, 1.5, (100 * 2000) / 3000],
  ])('the frame of %s', (_name, natural, rotate, ratio, width) => {
    const layout = imageLayout(natural, rotate, 0);
    expect(layout.ratio).toBeCloseTo(ratio, 6);
    expect(layout.widthPercent).toBeCloseTo(width, 6);
  });

  it('loads the base preview without a version; the rail shows the edited version; the frame swaps for an odd turn', async () => {
    const { fake } = reviewBackend([still(1)]);
    await open(fake);
    const image = screen.getByRole('img', { name: 'IMG_1.JPG' }) as HTMLImageElement;
    const ratio = () => parseFloat(image.closest<HTMLElement>('.approve-frame')!.style.aspectRatio);
    expect(ratio()).toBe(1.5);
    Object.defineProperty(image, 'naturalWidth', { value: 3000 });
    Object.defineProperty(image, 'naturalHeight', { value: 2000 });
    fireEvent.load(image);
    fireEvent.click(button('Rotate right'));
    await settle();
    const slider = screen.getByRole('slider', { name: 'Straighten' });
    fireEvent.change(slider, { target: { value: '0.5' } });
    fireEvent.keyUp(slider, { key: 'ArrowRight' });
    await settle();
    expect(edits(fake)).toStrictEqual([
      [1, 1, 0],
      [1, 1, 0.5],
    ]);
    expect(image.getAttribute('src')).toBe('asset://localhost/cache/previews/job-1/1-base.jpg');
    expect(stillEl(1).querySelector('img')!.getAttribute('src')).toBe('asset://localhost/cache/previews/job-1/1.jpg?v=1_0.5');
    expect(ratio()).toBeCloseTo(2 / 3, 6);
    expect(image.style.width).toBe('150%');
    expect(image.style.transform).toBe(`translate(-50%, -50%) rotate(90.5deg) scale(${1 / fitScale(2000, 3000, 0.5)})`);
  });
});
