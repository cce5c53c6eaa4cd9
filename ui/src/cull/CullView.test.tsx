import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import type { CullState, CullView as CullRecord, Snapshot } from '../backend/types';
import { ViewActiveContext } from '../components/ViewActive';
import type { HandoffTracker } from '../job/handoffTracker';
import { cullPhoto, cullRecord, cullStack } from '../test/cull';
import { jobSnapshot } from '../test/jobs';
import { CullView } from './CullView';
import { applyLocalState, GRID_KEY, PANEL_KEY } from './rules';
import { deferred } from '../test/deferred';

// Stack 1: 1 (best), 2, 3; stack 2: 4 alone; stack 3: 5 (best), 6.
const RECORD = cullRecord(
  [
    cullPhoto(1, { score: 0.9, moment: 'first-dance' }),
    cullPhoto(2, { state: 'reject', aiState: 'reject', score: 0.4 }),
    cullPhoto(3, { state: 'look', aiState: 'look', score: 0.7 }),
    cullPhoto(4, { score: 0.5, moment: 'speech' }),
    cullPhoto(5, { score: 0.6 }),
    cullPhoto(6, { state: 'similar', aiState: 'similar', score: 0.6 }),
  ],
  [cullStack(1, [1, 2, 3], 1), cullStack(2, [4]), cullStack(3, [5, 6], 5)],
);

/** The back end's side of decisions: the stored record changes as "set_cull_state" asks. */
function storedDecisions(fake: FakeBackend, start: CullRecord = RECORD) {
  let stored = start;
  fake.answer('cull_view', () => stored);
  fake.answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => (stored = applyLocalState(stored, fileId as number, state as CullState | null)));
  return () => stored;
}

interface Shown {
  rerender: (change?: { snapshot?: Snapshot; tick?: number; active?: boolean; hidden?: boolean }) => void;
  errors: string[];
  refreshes: () => number;
  unmount: () => void;
}

async function show(fake: FakeBackend, options: { hidden?: boolean; active?: boolean } = {}): Promise<Shown> {
  const errors: string[] = [];
  let refreshes = 0;
  const handoff: HandoffTracker = { status: null, busy: null, refresh: () => (refreshes += 1), sort: () => {}, send: () => {}, copy: () => {} };
  let props = { snapshot: jobSnapshot({ jobId: 'j', cull: true }), tick: 0, active: options.active ?? true, hidden: options.hidden ?? false };
  const tree = () => (
    <ViewActiveContext.Provider value={props.active}>
      <div hidden={props.hidden}>
        <CullView backend={fake.api} jobId="j" snapshot={props.snapshot} cullTick={props.tick} handoff={handoff} setError={(e) => errors.push(e)} />
      </div>
    </ViewActiveContext.Provider>
  );
  const view = render(tree());
  await act(async () => {});
  return {
    rerender: (change = {}) => {
      props = { ...props, ...change };
      view.rerender(tree());
    },
    errors,
    refreshes: () => refreshes,
    unmount: () => view.unmount(),
  };
}

const press = async (key: string, init: KeyboardEventInit = {}, target: Element = document.body) => {
  fireEvent.keyDown(target, { key, bubbles: true, ...init });
  await act(async () => {});
};
const counter = (label: string) => within(screen.getByRole('group', { name: label })).getByText(/^\d/, { selector: '.cull-stat__number' }).textContent;
const sentStates = (fake: FakeBackend) => fake.callsOf('set_cull_state').map((c) => [c.args.fileId, c.args.state]);
const selectedName = () => screen.getByRole('complementary', { name: 'Selected photo' }).querySelector('.cull-panel__name')?.textContent ?? null;

beforeEach(() => {
  window.localStorage.clear();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('loading', () => {
  it('a progress stream every 400 ms loads at most every 4 s and once more 4050 ms after the last load', async () => {
    vi.useFakeTimers();
    const fake = new FakeBackend();
    const times: number[] = [];
    fake.answer('cull_view', () => {
      times.push(Date.now());
      return RECORD;
    });
    const start = Date.now();
    const view = await show(fake);
    for (let t = 400; t <= 20_000; t += 400) {
      await act(async () => {
        await vi.advanceTimersByTimeAsync(400);
      });
      view.rerender({ snapshot: jobSnapshot({ jobId: 'j', cull: true, counts: { photos: t } }) });
    }
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    const gaps = times.slice(1).map((at, i) => at - times[i]);
    expect(gaps.every((gap) => gap >= 4000)).toBe(true);
    expect(times.length).toBeGreaterThanOrEqual(5);
    const lastChange = start + 20_000;
    const last = times[times.length - 1];
    expect(last).toBeGreaterThan(lastChange);
    expect(last - times[times.length - 2]).toBe(4050);
    // Fifty renders under fake timers: seconds on a loaded machine.
  }, 60_000);

  it('while a model the cull waits for can’t run, it loads every period by itself, and stops once the model is ready', async () => {
    vi.useFakeTimers();
    let models: CullRecord['models'] = { similarity: { state: 'downloading', done: 0, total: 100 }, judge: { state: 'ready' } };
    const fake = new FakeBackend().answer('cull_view', () => ({ ...cullRecord([], [], { photos: 10, scored: 0, pending: 10 }), models }));
    await show(fake);
    // The first show and its trailing load, then one load a period with no change of the job.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4050 * 4 + 10);
    });
    const waiting = fake.callsOf('cull_view').length;
    expect(waiting).toBeGreaterThanOrEqual(4);
    models = { similarity: { state: 'ready' }, judge: { state: 'ready' } };
    await act(async () => {
      await vi.advanceTimersByTimeAsync(4060);
    });
    expect(screen.getByText('Scoring the first photos…')).toBeTruthy();
    const ready = fake.callsOf('cull_view').length;
    await act(async () => {
      await vi.advanceTimersByTimeAsync(20_000);
    });
    expect(fake.callsOf('cull_view')).toHaveLength(ready);
  });

  it('a scroll 1 s before a change holds that load; the trailing load still comes', async () => {
    vi.useFakeTimers();
    const fake = new FakeBackend().answer('cull_view', RECORD);
    const view = await show(fake);
    expect(fake.callsOf('cull_view')).toHaveLength(1);
    // The first show's trailing load comes 4050 ms later.
    await act(async () => {
      await vi.advanceTimersByTimeAsync(9000);
    });
    expect(fake.callsOf('cull_view')).toHaveLength(2);
    fireEvent.scroll(window);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    view.rerender({ tick: 1 });
    await act(async () => {});
    expect(fake.callsOf('cull_view')).toHaveLength(2);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(60);
    });
    expect(fake.callsOf('cull_view')).toHaveLength(3);
  });

  it('nothing loads in a hidden tab or behind an overlay; returning, focus and a visible document load at once', async () => {
    vi.useFakeTimers();
    const fake = new FakeBackend().answer('cull_view', RECORD);
    const view = await show(fake, { hidden: true, active: false });
    view.rerender({ tick: 1 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(fake.callsOf('cull_view')).toHaveLength(0);
    view.rerender({ hidden: false, active: true });
    await act(async () => {});
    expect(fake.callsOf('cull_view')).toHaveLength(1);
    fireEvent.focus(window);
    await act(async () => {});
    expect(fake.callsOf('cull_view')).toHaveLength(2);
    const hidden = vi.spyOn(document, 'hidden', 'get').mockReturnValue(true);
    view.rerender({ tick: 2 });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(10_000);
    });
    expect(fake.callsOf('cull_view')).toHaveLength(2);
    hidden.mockReturnValue(false);
    fireEvent(document, new Event('visibilitychange'));
    await act(async () => {});
    expect(fake.callsOf('cull_view')).toHaveLength(3);
    hidden.mockRestore();
  });

  it('before the first record the status card shows the failure unchanged; later a failure keeps the record', async () => {
    const fake = new FakeBackend().fail('cull_view', NOT_BUILT);
    await show(fake);
    expect(screen.getByRole('status').textContent).toBe(NOT_BUILT);
    expect(document.body.textContent).toBe(NOT_BUILT);
    cleanupAndReset();
    const again = new FakeBackend().answer('cull_view', RECORD);
    await show(again);
    expect(screen.getByText('Show: All (6)')).toBeTruthy();
    again.fail('cull_view', 'database is locked');
    fireEvent.focus(window);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe('database is locked');
    expect(counter('Keepers')).toBe('3');
  });

  it('"Scoring the first photos…" with no record yet and while nothing is scored', async () => {
    const fake = new FakeBackend();
    const first = deferred<CullRecord>();
    fake.answer('cull_view', () => first.promise);
    await show(fake);
    expect(screen.getByRole('status').textContent).toBe('Scoring the first photos…');
    first.resolve({ ...RECORD, counts: { ...RECORD.counts, scored: 0 } });
    await act(async () => {});
    expect(screen.getByRole('region', { name: 'Cull counters' })).toBeTruthy();
    expect(screen.getByText('Scoring the first photos…')).toBeTruthy();
  });
});

function cleanupAndReset() {
  document.body.innerHTML = '';
}

describe('keys', () => {
  it('"x" rejects the keeper at once; a failure brings it back with its text', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD);
    const answer = deferred<CullRecord>();
    fake.answer('set_cull_state', () => answer.promise);
    const view = await show(fake);
    expect(selectedName()).toBe('IMG_0001.JPG');
    expect(counter('Keepers')).toBe('3');
    await press('x');
    expect(sentStates(fake)).toStrictEqual([[1, 'reject']]);
    expect(counter('Keepers')).toBe('2');
    answer.reject('Couldn’t save the decision: disk full');
    await act(async () => {});
    expect(counter('Keepers')).toBe('3');
    expect(view.errors).toStrictEqual(['Couldn’t save the decision: disk full']);
  });

  it('"z" and Backspace send null; arrows move the selection the next key names', async () => {
    const fake = new FakeBackend();
    storedDecisions(fake);
    const view = await show(fake);
    await press('z');
    await press('Backspace');
    await press('ArrowRight');
    expect(selectedName()).toBe('IMG_0002.JPG');
    await press('X');
    await press('ArrowDown');
    expect(selectedName()).toBe('IMG_0004.JPG');
    await press('p');
    await press('ArrowDown');
    await press('ArrowRight');
    await press('u');
    expect(sentStates(fake)).toStrictEqual([
      [1, null],
      [1, null],
      [2, 'reject'],
      [4, 'keeper'],
      [6, 'look'],
    ]);
    expect(view.refreshes()).toBe(5);
  });

  it('Escape in the loupe returns to where Enter came from, or to the grid after the switch chose it', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD);
    await show(fake);
    const layout = () => JSON.parse(window.localStorage.getItem(GRID_KEY) ?? '{}').layout;
    fireEvent.click(screen.getByRole('button', { name: 'Details view' }));
    await press('Enter');
    expect(layout()).toBe('loupe');
    await press('Escape');
    expect(layout()).toBe('details');
    fireEvent.click(screen.getByRole('button', { name: 'Loupe: one photo large' }));
    await press('Escape');
    expect(layout()).toBe('grid');
  });

  it('"+", "=" and "-" act only in the grid; "+" at 520 does nothing', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD);
    await show(fake);
    const size = () => (screen.getByRole('slider', { name: 'Photo size' }) as HTMLInputElement).value;
    await press('+');
    expect(size()).toBe('2');
    await press('=');
    expect(size()).toBe('3');
    await press('+');
    expect(size()).toBe('3');
    expect((screen.getByRole('button', { name: 'Larger photos' }) as HTMLButtonElement).disabled).toBe(true);
    await press('-');
    expect(size()).toBe('2');
    fireEvent.click(screen.getByRole('button', { name: 'Details view' }));
    await press('-');
    // Out of the grid the size controls keep their room, invisible and disabled.
    const slider = document.querySelector<HTMLInputElement>('input[aria-label="Photo size"]')!;
    expect([slider.value, slider.disabled]).toStrictEqual(['2', true]);
  });

  it('with the help open only Escape acts; search field, Ctrl+X and a hidden tab change nothing', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD).answer('set_cull_state', RECORD);
    const view = await show(fake);
    await press('?');
    expect(screen.getByRole('dialog', { name: 'Keyboard shortcuts' })).toBeTruthy();
    await press('x');
    await press('ArrowRight');
    expect(sentStates(fake)).toStrictEqual([]);
    expect(selectedName()).toBe('IMG_0001.JPG');
    await press('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    await press('x', {}, screen.getByRole('searchbox', { name: "Search this job's selects" }));
    await press('x', { ctrlKey: true });
    view.rerender({ hidden: true });
    await press('x');
    expect(sentStates(fake)).toStrictEqual([]);
  });

  it('keys of focused controls stay theirs: Enter on "Details view", arrows on the slider, Backspace in the open "Moment" list, Left on the divider', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD).answer('set_cull_state', RECORD);
    await show(fake);
    const details = screen.getByRole('button', { name: 'Details view' });
    details.focus();
    await press('Enter', {}, details);
    expect(window.localStorage.getItem(GRID_KEY)).toBeNull();
    const slider = screen.getByRole('slider', { name: 'Photo size' });
    await press('ArrowRight', {}, slider);
    expect(selectedName()).toBe('IMG_0001.JPG');
    fireEvent.click(screen.getByRole('button', { name: 'Moment' }), { detail: 1 });
    const list = screen.getByRole('listbox');
    await press('Backspace', {}, list);
    expect(sentStates(fake)).toStrictEqual([]);
    await press('Escape', {}, list);
    const divider = screen.getByRole('separator', { name: 'Resize the Selected photo panel' });
    await press('ArrowLeft', {}, divider);
    expect(divider.getAttribute('aria-valuenow')).toBe('360');
    expect(window.localStorage.getItem(PANEL_KEY)).toBe('360');
    expect(selectedName()).toBe('IMG_0001.JPG');
  });
});

describe('crossing answers', () => {
  it('a load sent before "x" and answered after it leaves the photo rejected, and a load follows', async () => {
    const fake = new FakeBackend();
    const stored = storedDecisions(fake);
    const view = await show(fake);
    const slow = deferred<CullRecord>();
    fake.answer('cull_view', () => slow.promise);
    fireEvent.focus(window);
    await act(async () => {});
    await press('x');
    fake.answer('cull_view', () => stored());
    slow.resolve(RECORD);
    await act(async () => {});
    expect(fake.callsOf('cull_view')).toHaveLength(3);
    expect(counter('Keepers')).toBe('2');
    expect(view.errors).toStrictEqual([]);
  });

  it('two decisions answered in reverse order both show', async () => {
    const fake = new FakeBackend().answer('cull_view', RECORD);
    const answers = [deferred<CullRecord>(), deferred<CullRecord>()];
    let n = 0;
    fake.answer('set_cull_state', () => answers[n++].promise);
    await show(fake);
    await press('x');
    await press('ArrowDown');
    await press('x');
    const both = applyLocalState(applyLocalState(RECORD, 1, 'reject'), 4, 'reject');
    fake.answer('cull_view', both);
    answers[1].resolve(both);
    await act(async () => {});
    answers[0].resolve(applyLocalState(RECORD, 1, 'reject'));
    await act(async () => {});
    expect(screen.getByText('Show: All (6)')).toBeTruthy();
    expect(counter('Keepers')).toBe('1');
    expect(screen.getByText('Show: All (6)')).toBeTruthy();
  });

  it('a decision stored and then failed is taken back with its error; the follow-up load shows it stored', async () => {
    const fake = new FakeBackend();
    const stored = storedDecisions(fake);
    const view = await show(fake);
    fake.answer('set_cull_state', ({ fileId, state }: Record<string, unknown>) => {
      storedDecisions(fake, applyLocalState(stored(), fileId as number, state as CullState));
      throw 'The answer was lost';
    });
    await press('x');
    expect(view.errors).toStrictEqual(['The answer was lost']);
    await act(async () => {});
    expect(fake.callsOf('cull_view').length).toBe(2);
    expect(counter('Keepers')).toBe('2');
  });

  it('"]" twice before the first answer sends 1, then 2', async () => {
    const fake = new FakeBackend();
    const first = deferred<CullRecord>();
    const rotations: CullRecord[] = [];
    fake.answer('cull_view', () => rotations[rotations.length - 1] ?? RECORD);
    fake.answer('set_cull_rotate', ({ rotate }: Record<string, unknown>) => {
      const next = { ...RECORD, photos: RECORD.photos.map((p) => (p.id === 1 ? { ...p, rotate: rotate as number } : p)) };
      rotations.push(next);
      return rotations.length === 1 ? first.promise : next;
    });
    await show(fake);
    await press(']');
    await press(']');
    expect(fake.callsOf('set_cull_rotate').map((c) => c.args)).toStrictEqual([
      { jobId: 'j', fileId: 1, rotate: 1 },
      { jobId: 'j', fileId: 1, rotate: 2 },
    ]);
    first.resolve(rotations[0]);
    await act(async () => {});
    await press('[');
    expect(fake.callsOf('set_cull_rotate')[2].args.rotate).toBe(1);
  });
});

describe('filters and the Selects search', () => {
  it('the drop-downs count over the other filters; moments sorted, named with blanks', async () => {
    await show(new FakeBackend().answer('cull_view', RECORD));
    fireEvent.click(screen.getByRole('button', { name: 'Decision' }), { detail: 1 });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toStrictEqual([
      'All (6)', 'Keepers (3)', 'Needs a look (1)', 'Similar (1)', 'Rejected (1)',
    ]);
    // Every option but "All" carries its decision's round mark.
    expect(screen.getAllByRole('option').map((o) => o.querySelector('.state-mark')?.getAttribute('data-state') ?? null)).toStrictEqual([
      null, 'keeper', 'look', 'similar', 'reject',
    ]);
    fireEvent.click(screen.getByRole('option', { name: 'Keepers (3)' }));
    expect(screen.getByText('Show: Keepers (3)')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Moment' }), { detail: 1 });
    expect(screen.getAllByRole('option').map((o) => o.textContent)).toStrictEqual(['All moments (3)', 'First dance (1)', 'Speech (1)']);
    fireEvent.click(screen.getByRole('option', { name: 'Speech (1)' }));
    expect(selectedName()).toBe('IMG_0004.JPG');
    expect(screen.getByText('Moment: Speech')).toBeTruthy();
  });

  it('two words within 250 ms make one call; an older answer is dropped; clear and Escape show everything and keep the focus', async () => {
    vi.useFakeTimers();
    const fake = new FakeBackend().answer('cull_view', RECORD);
    const older = deferred<number[]>();
    const answers = [older.promise, Promise.resolve([4])];
    fake.answer('search_job_selects', () => answers.shift());
    await show(fake);
    const field = screen.getByRole('searchbox', { name: "Search this job's selects" }) as HTMLInputElement;
    field.focus();
    fireEvent.change(field, { target: { value: 'first' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(100);
    });
    fireEvent.change(field, { target: { value: 'first dance' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(fake.callsOf('search_job_selects').map((c) => c.args)).toStrictEqual([{ jobId: 'j', query: 'first dance' }]);
    fireEvent.change(field, { target: { value: 'speech ' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    older.resolve([1, 2]);
    await act(async () => {});
    expect(screen.getByText('Show: All (1)')).toBeTruthy();
    fireEvent.change(field, { target: { value: '   ' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(fake.callsOf('search_job_selects')).toHaveLength(2);
    expect(screen.getByText('Show: All (6)')).toBeTruthy();
    fireEvent.change(field, { target: { value: 'x' } });
    fireEvent.keyDown(field, { key: 'Escape' });
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: 'y' } });
    fireEvent.click(screen.getByRole('button', { name: 'Clear selects search' }));
    expect(field.value).toBe('');
    expect(document.activeElement).toBe(field);
  });

  it('a failing search shows "Nothing in this filter yet." and reports its text', async () => {
    vi.useFakeTimers();
    const fake = new FakeBackend().answer('cull_view', RECORD).fail('search_job_selects', 'Photo search is unavailable: no model');
    const view = await show(fake);
    fireEvent.change(screen.getByRole('searchbox', { name: "Search this job's selects" }), { target: { value: 'rings' } });
    await act(async () => {
      await vi.advanceTimersByTimeAsync(300);
    });
    expect(screen.getByText('Nothing in this filter yet.')).toBeTruthy();
    expect(view.errors).toStrictEqual(['Photo search is unavailable: no model']);
    expect(selectedName()).toBeNull();
  });

  it('layout, size and stacks are stored and read back', async () => {
    window.localStorage.setItem(GRID_KEY, '{"layout":"details","size":300,"stacks":false}');
    window.localStorage.setItem(PANEL_KEY, '900');
    await show(new FakeBackend().answer('cull_view', RECORD));
    expect(screen.getByRole('button', { name: 'Details view' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'Unstacked: every frame in shooting order' }).getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('separator').getAttribute('aria-valuenow')).toBe('640');
    fireEvent.click(screen.getByRole('button', { name: 'Stacked: one card per burst' }));
    expect(JSON.parse(window.localStorage.getItem(GRID_KEY)!)).toStrictEqual({ layout: 'details', size: 340, stacks: true });
    fireEvent.doubleClick(screen.getByRole('separator'));
    expect(window.localStorage.getItem(PANEL_KEY)).toBe('340');
  });
});
