import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { HandoffStatus, Snapshot } from '../backend/types';
import { handoff, jobSnapshot } from '../test/jobs';
import { JobView } from './JobView';

let hidden = false;
beforeEach(() => {
  hidden = false;
  vi.spyOn(document, 'hidden', 'get').mockImplementation(() => hidden);
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

async function mount(first: Snapshot, fake: FakeBackend) {
  fake.answer('get_snapshot', first);
  render(<JobView backend={fake.api} jobId="job-1" onClose={() => {}} />);
  await act(async () => {});
}

const cullJob = (n = 0) => jobSnapshot({ cull: true, running: true, counts: { cullDone: n } });
const times = (fake: FakeBackend) => fake.calls.map((c, i) => [c.cmd, i] as const).filter(([cmd]) => cmd === 'cull_handoff');

describe('the hand-off tracker', () => {
  it('reads at most every 4 s while snapshots stream in every 400 ms', async () => {
    const fake = new FakeBackend();
    const when: number[] = [];
    fake.answer('cull_handoff', () => {
      when.push(Date.now());
      return handoff();
    });
    await mount(cullJob(), fake);
    for (let tick = 1; tick <= 50; tick += 1) {
      await act(async () => vi.advanceTimersByTime(400));
      act(() => fake.emit('job-progress', cullJob(tick)));
    }
    expect(when.length).toBeGreaterThanOrEqual(5);
    expect(when.length).toBeLessThanOrEqual(6);
    for (let i = 1; i < when.length; i += 1) expect(when[i] - when[i - 1]).toBeGreaterThanOrEqual(4000);
  });

  it('a hidden document reads nothing; becoming visible or focused reads at once', async () => {
    const fake = new FakeBackend().answer('cull_handoff', handoff());
    hidden = true;
    await mount(cullJob(), fake);
    await act(async () => vi.advanceTimersByTime(5000));
    act(() => fake.emit('job-progress', cullJob(1)));
    act(() => fake.emit('cull-progress', { jobId: 'job-1' }));
    expect(times(fake)).toHaveLength(0);
    hidden = false;
    await act(async () => document.dispatchEvent(new Event('visibilitychange')));
    expect(times(fake)).toHaveLength(1);
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(times(fake)).toHaveLength(2);
  });

  it('a cull-progress event of this job asks again once the period has passed', async () => {
    const fake = new FakeBackend().answer('cull_handoff', handoff());
    await mount(cullJob(), fake);
    expect(times(fake)).toHaveLength(1);
    await act(async () => vi.advanceTimersByTime(4000));
    act(() => fake.emit('cull-progress', { jobId: 'other' }));
    expect(times(fake)).toHaveLength(1);
    await act(async () => fake.emit('cull-progress', { jobId: 'job-1' }));
    expect(times(fake)).toHaveLength(2);
  });

  it('an action runs while a read is in flight and its answer replaces the status', async () => {
    const fake = new FakeBackend();
    let release!: (s: HandoffStatus) => void;
    fake.answer('cull_handoff', () => new Promise<HandoffStatus>((resolve) => (release = resolve)));
    fake.answer('send_to_lightroom', handoff({ state: 'sent', sentAt: '2024-05-01T18:07:00' }));
    await mount(cullJob(), fake);
    release(handoff());
    await act(async () => {});
    fake.answer('cull_handoff', () => new Promise<HandoffStatus>(() => {}));
    await act(async () => window.dispatchEvent(new Event('focus')));
    await act(async () => screen.getByRole('button', { name: 'Send Selects to Lightroom' }).click());
    expect(fake.callsOf('send_to_lightroom')).toHaveLength(1);
    expect(screen.getByText('Sent to Lightroom at 18:07')).toBeTruthy();
  });

  it('a failure shows on the error line and the last status stays', async () => {
    const fake = new FakeBackend().answer('cull_handoff', handoff());
    await mount(cullJob(), fake);
    fake.fail('cull_handoff', 'Hand-off check crashed: disk');
    await act(async () => window.dispatchEvent(new Event('focus')));
    expect(screen.getByRole('alert').textContent).toBe('Hand-off check crashed: disk');
    expect(screen.getByText('Selects 12')).toBeTruthy();
  });

  it('a job without the cull never asks', async () => {
    const fake = new FakeBackend().answer('cull_handoff', handoff());
    await mount(jobSnapshot({ running: true }), fake);
    await act(async () => window.dispatchEvent(new Event('focus')));
    act(() => fake.emit('job-progress', jobSnapshot({ running: true })));
    expect(times(fake)).toHaveLength(0);
  });
});
