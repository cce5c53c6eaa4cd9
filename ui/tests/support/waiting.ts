// The waiting rule for end-to-end checks of commands that other work builds. A check first asks
// its command once; while the back end still answers that it is not in this build, the check
// asserts what the view shows meanwhile and reports itself skipped, naming the command (the test
// scripts list those names, so the list shrinks as commands land). Once the command answers
// anything else, the check runs in full, unedited.

import type { TestContext } from 'vitest';
import { isNotBuilt } from '../../src/backend/api';
import type { TestHost } from './testhost';

declare module 'vitest' {
  interface TaskMeta {
    /** The command a skipped check waits for. */
    waitsFor?: string;
  }
}

/**
 * Asks `cmd` once through `host`. If it is not built, runs `fallback` (the view's behaviour
 * meanwhile, which must hold) and skips the check; otherwise returns and the check goes on.
 */
export async function skipUnbuilt(
  ctx: TestContext,
  host: TestHost,
  cmd: string,
  fallback: () => Promise<void>,
  args: Record<string, unknown> = {},
): Promise<void> {
  const answer = await host.call(cmd, args);
  if (answer.ok || !isNotBuilt(answer.error)) return;
  await fallback();
  ctx.task.meta.waitsFor = cmd;
  ctx.skip(`waits for "${cmd}"`);
}
