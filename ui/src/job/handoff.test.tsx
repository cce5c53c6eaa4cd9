import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { HandoffStatus } from '../backend/types';
import { handoff, jobSnapshot } from '../test/jobs';
import { JobView } from './JobView';

async function mountWith(status: HandoffStatus | (() => unknown), fake = new FakeBackend()) {
  fake.answer('get_snapshot', jobSnapshot({ cull: true, running: true })).answer('cull_handoff', status);
  render(<JobView backend={fake.api} jobId="job-1" onClose={() => {}} />);
  await act(async () => {});
  return fake;
}

const summary = () => document.querySelector('.handoff-summary')?.textContent ?? null;
const headButtons = () =>
  [...document.querySelectorAll('.job-head__side > button:not(.job-run-toggle)')].map((b) => [
    b.textContent!.trim(),
    (b as HTMLButtonElement).disabled,
    b.querySelector('.vusk-spin') !== null,
  ]);

describe('hand-off summary and button', () => {
  it.each([
    ['waiting', handoff({ state: 'waiting' }), 'Sorting after the cull', []],
    ['off', handoff({ state: 'off', selects: null, others: null }), 'No working drive to sort for this job', []],
    [
      'select-first, nothing copied',
      handoff({ selectFirst: true }),
      'Selects 12 · Others 30 · picked on the card, nothing copied yet',
      [['Copy 12 selects', false, false]],
    ],
    ['select-first, one pick', handoff({ selectFirst: true, selects: { path: '/S', photos: 1 } }), null, [['Copy 1 select', false, false]]],
    ['select-first, no pick', handoff({ selectFirst: true, selects: null }), null, [['Pick photos to copy', true, false]]],
    [
      'select-first, copying',
      handoff({ selectFirst: true, copyRequested: true, copy: { done: 3, failed: 0, total: 12 } }),
      null,
      [['Copying 3 of 12', true, true]],
    ],
    ['sorted', handoff(), 'Selects 12·Others 30→/media/anna/SSD/JobShow folder', [['Send Selects to Lightroom', false, false]]],
    ['sent', handoff({ state: 'sent', sentAt: '2024-05-01T21:05:00' }), 'Selects 12·Others 30→/media/anna/SSD/JobShow folder·Sent to Lightroom at 21:05', []],
    ['sent at an unknown time', handoff({ state: 'sent' }), null, []],
  ] as const)('%s', async (_name, status, text, buttons) => {
    await mountWith(status);
    if (text !== null) expect(summary()).toBe(text);
    expect(headButtons()).toStrictEqual(buttons);
    if (status.state === 'sent' && !status.sentAt) expect(summary()).toMatch(/·Sent to Lightroom$/);
  });

  it('one problem: the warning line, "Sort again" and the tooltip', async () => {
    const fake = await mountWith(handoff({ notSorted: 1, problems: ['IMG_0001.CR3: permission denied'] }));
    expect(screen.getByText('1 photo could not be moved')).toBeTruthy();
    const line = document.querySelector('.handoff-summary__line')!;
    expect(line.getAttribute('title')).toBe(
      [
        'Folder: /media/anna/SSD/Job',
        'Selects: /media/anna/SSD/Job/Selects',
        'Others: /media/anna/SSD/Job/Others',
        '1 photo left where it was',
        'IMG_0001.CR3: permission denied',
      ].join('\n'),
    );
    let release!: (s: HandoffStatus) => void;
    fake.answer('sort_cull', () => new Promise<HandoffStatus>((resolve) => (release = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Sort again' }));
    const sorting = screen.getByRole('button', { name: 'Sorting…' }) as HTMLButtonElement;
    expect(sorting.disabled).toBe(true);
    await act(async () => release(handoff({ notSorted: 2, problems: ['a', 'b'] })));
    expect(screen.getByText('2 photos could not be moved')).toBeTruthy();
    expect(line.getAttribute('title')).toContain('2 photos left where they were');
  });

  it('the folder popover opens from the folder, closes on Escape and on a press outside', async () => {
    await mountWith(handoff({ others: null, problems: ['IMG_9.CR3: busy'] }));
    const folder = screen.getByRole('button', { name: '/media/anna/SSD/Job' });
    fireEvent.click(folder);
    const popover = screen.getByRole('dialog', { name: 'Where the photos were sorted' });
    expect(within(popover).getByText('/media/anna/SSD/Job/Selects')).toBeTruthy();
    expect(within(popover).getByText('Not on this job')).toBeTruthy();
    expect(within(popover).getByText('IMG_9.CR3: busy')).toBeTruthy();
    fireEvent.pointerDown(popover);
    expect(screen.queryByRole('dialog')).not.toBeNull();
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(folder);
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('"Show folder" reveals the common folder; a failed reveal goes to the error line', async () => {
    const fake = new FakeBackend().answer('plugin:opener|reveal_item_in_dir', null);
    window.__VUSK_SHELL__ = fake.shell;
    try {
      await mountWith(handoff(), fake);
      fireEvent.click(screen.getByRole('button', { name: 'Show folder' }));
      await act(async () => {});
      expect(fake.callsOf('plugin:opener|reveal_item_in_dir')).toStrictEqual([
        { cmd: 'plugin:opener|reveal_item_in_dir', args: { path: '/media/anna/SSD/Job' } },
      ]);
      fake.fail('plugin:opener|reveal_item_in_dir', 'No such file or directory');
      fireEvent.click(screen.getByRole('button', { name: 'Show folder' }));
      await act(async () => {});
      expect(screen.getByRole('alert').textContent).toBe('No such file or directory');
    } finally {
      delete window.__VUSK_SHELL__;
    }
  });

  it('with the hand-off commands not built, the error line says so and nothing else shows', async () => {
    const unbuilt = "This isn't available in this build yet.";
    const fake = new FakeBackend();
    for (const cmd of ['cull_handoff', 'sort_cull', 'send_to_lightroom', 'copy_selects', 'drive_info', 'eject_volume']) fake.fail(cmd, unbuilt);
    fake.answer('get_snapshot', jobSnapshot({ cull: true, status: 'complete' }));
    render(<JobView backend={fake.api} jobId="job-1" onClose={() => {}} />);
    await act(async () => {});
    expect(screen.getByRole('alert').textContent).toBe(unbuilt);
    expect(summary()).toBeNull();
    expect(headButtons()).toStrictEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Overview' }));
    await act(async () => {});
    expect(fake.callsOf('drive_info').length).toBeGreaterThan(0);
    expect(screen.queryByRole('region', { name: 'Unplug safely' })).toBeNull();
  });
});
