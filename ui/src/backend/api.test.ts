import { describe, expect, it } from 'vitest';
import { FakeBackend } from './fake';
import { commandTable } from './commandTable';
import { DRAG_DROP_EVENT } from '../shell/types';
import type { DragDrop } from './types';

describe('BackendApi arguments', () => {
  const cases: Array<[string, (b: FakeBackend['api']) => Promise<unknown>, string, Record<string, unknown>]> = [
    ['no arguments send an empty object', (b) => b.getAccount(), 'get_account', {}],
    ['scan without filters sends an explicit null', (b) => b.scanSource('/src'), 'scan_source', { path: '/src', filters: null }],
    ['scan with filters sends them', (b) => b.scanSource('/src', { fileTypes: 'raw' }), 'scan_source', { path: '/src', filters: { fileTypes: 'raw' } }],
    ['events without a gap send an explicit null', (b) => b.sourceEvents('/src'), 'source_events', { path: '/src', gapSecs: null }],
    ['events with a gap send it', (b) => b.sourceEvents('/src', 600), 'source_events', { path: '/src', gapSecs: 600 }],
    ['first sign-in attempt sends a null workspace', (b) => b.signIn('a@b.c', 'pw', null), 'sign_in', { email: 'a@b.c', password: 'pw', workspaceId: null }],
    ['an undefined argument is left out', (b) => b.cloudFolders('box', undefined as unknown as null), 'cloud_folders', { provider: 'box' }],
    ['a null state clears the choice', (b) => b.setCullState('j', 4, null), 'set_cull_state', { jobId: 'j', fileId: 4, state: null }],
    ['job commands send jobId', (b) => b.runningJobs().then(() => b.pauseJob('j1')), 'pause_job', { jobId: 'j1' }],
  ];
  it.each(cases)('%s', async (_name, call, cmd, args) => {
    const fake = new FakeBackend();
    fake.answer('get_account', null).answer('scan_source', {}).answer('source_events', {}).answer('sign_in', {});
    fake.answer('cloud_folders', []).answer('set_cull_state', {}).answer('running_job_ids', []).answer('pause_job', null);
    await call(fake.api);
    const sent = fake.calls.at(-1)!;
    expect(sent.cmd).toBe(cmd);
    expect(sent.args).toStrictEqual(args);
  });

  it('rejects with the back end error text unchanged', async () => {
    const fake = new FakeBackend().fail('start_job', 'Another job is already reading this card or folder. Wait for it to finish, or stop it first.');
    await expect(fake.api.startJob({} as never)).rejects.toBe(
      'Another job is already reading this card or folder. Wait for it to finish, or stop it first.',
    );
  });
});

describe('BackendApi command table', () => {
  it('sends one command from each function, no command from two functions, never model_status', async () => {
    const uses = await commandTable();
    const first = new Map<string, string>();
    const shared: string[] = [];
    for (const use of uses) {
      const earlier = first.get(use.cmd);
      if (earlier) shared.push(`${use.cmd}: ${earlier} and ${use.fn}`);
      else first.set(use.cmd, use.fn);
    }
    expect(shared).toStrictEqual([]);
    expect(uses.filter((use) => use.cmd === 'model_status')).toStrictEqual([]);
  });
});

describe('BackendApi events', () => {
  it('hands job errors and cull progress over as plain values', async () => {
    const fake = new FakeBackend();
    const seen: unknown[] = [];
    await fake.api.onJobError((jobId, message) => seen.push([jobId, message]));
    await fake.api.onCullProgress((jobId) => seen.push(jobId));
    fake.emit('job-error', { jobId: 'j1', message: 'Copy task crashed: boom' });
    fake.emit('cull-progress', { jobId: 'j2' });
    expect(seen).toStrictEqual([['j1', 'Copy task crashed: boom'], 'j2']);
  });

  it('reduces drag events and passes both paths of a two-folder drop', async () => {
    const fake = new FakeBackend();
    const seen: DragDrop[] = [];
    const stop = await fake.api.onDragDrop((event) => seen.push(event));
    fake.emit(DRAG_DROP_EVENT, { type: 'enter', paths: ['/a'] });
    fake.emit(DRAG_DROP_EVENT, { type: 'over' });
    fake.emit(DRAG_DROP_EVENT, { type: 'drop', paths: ['/photos/one', '/photos/two'] });
    fake.emit(DRAG_DROP_EVENT, { type: 'leave' });
    stop();
    fake.emit(DRAG_DROP_EVENT, { type: 'drop', paths: ['/late'] });
    expect(seen).toStrictEqual([
      { type: 'over' },
      { type: 'over' },
      { type: 'drop', paths: ['/photos/one', '/photos/two'] },
      { type: 'leave' },
    ]);
  });
});

describe('folder picker and preview addresses', () => {
  it.each([
    ['a chosen folder', '/Users/me/Shoot', '/Users/me/Shoot'],
    ['a cancelled dialog', null, null],
  ])('%s', async (_name, answer, expected) => {
    const fake = new FakeBackend().answer('plugin:dialog|open', answer);
    await expect(fake.api.pickFolder('Choose the folder to vedeve')).resolves.toBe(expected);
    expect(fake.calls[0].args).toStrictEqual({
      options: { directory: true, multiple: false, title: 'Choose the folder to vedeve' },
    });
  });

  it.each([
    ['no tag', undefined, 'asset://localhost/c/p/1.jpg'],
    ['rotation and angle', '1_0.5', 'asset://localhost/c/p/1.jpg?v=1_0.5'],
    ['an ampersand', 'a&b', 'asset://localhost/c/p/1.jpg?v=a%26b'],
  ])('previewSrc with %s', (_name, tag, expected) => {
    expect(new FakeBackend().api.previewSrc('/c/p/1.jpg', tag)).toBe(expected);
  });
});
