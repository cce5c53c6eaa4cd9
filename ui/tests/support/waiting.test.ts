import type { TestContext } from 'vitest';
import { describe, expect, it, vi } from 'vitest';
import { NOT_BUILT } from '../../src/backend/api';
import type { Answer, TestHost } from './testhost';
import { skipUnbuilt } from './waiting';

class Skipped extends Error {}

function setup(answer: Answer) {
  const calls: unknown[] = [];
  const host = { call: async (cmd: string, args: Record<string, unknown>) => (calls.push({ cmd, args }), answer) } as unknown as TestHost;
  const ctx = {
    task: { meta: {} },
    skip: vi.fn((note?: string) => {
      throw new Skipped(note);
    }),
  } as unknown as TestContext;
  const fallback = vi.fn(async () => {});
  return { calls, host, ctx, fallback };
}

describe('the waiting rule', () => {
  it('a command not built yet: asked once, the fallback asserted, the check skipped naming the command', async () => {
    const { calls, host, ctx, fallback } = setup({ ok: false, error: NOT_BUILT });
    await expect(skipUnbuilt(ctx, host, 'drive_info', fallback, { path: '/media/card' })).rejects.toThrow(new Skipped('waits for "drive_info"'));
    expect(calls).toStrictEqual([{ cmd: 'drive_info', args: { path: '/media/card' } }]);
    expect(fallback).toHaveBeenCalledOnce();
    expect(ctx.task.meta.waitsFor).toBe('drive_info');
  });

  it('a failing fallback fails the check instead of skipping it', async () => {
    const { host, ctx } = setup({ ok: false, error: NOT_BUILT });
    await expect(skipUnbuilt(ctx, host, 'drive_info', async () => expect('shown').toBe('fallback'))).rejects.not.toBeInstanceOf(Skipped);
    expect(ctx.skip).not.toHaveBeenCalled();
    expect(ctx.task.meta.waitsFor).toBeUndefined();
  });

  it.each<[string, Answer]>([
    ['a built command that answers', { ok: true, value: { pingMs: 1 } }],
    ['a built command that fails with its own error', { ok: false, error: 'Speed test could not reach the internet: refused' }],
  ])('%s: the check runs in full', async (_name, answer) => {
    const { host, ctx, fallback } = setup(answer);
    await skipUnbuilt(ctx, host, 'speed_test', fallback);
    expect(fallback).not.toHaveBeenCalled();
    expect(ctx.skip).not.toHaveBeenCalled();
    expect(ctx.task.meta.waitsFor).toBeUndefined();
  });
});
