// The set-up that end-to-end files against the signed-in window share: one browser for the file,
// at most one signed-in session per test and fresh temporary folders, both ended after each test.
// Call it inside the `describe` block, so its hooks are that block's:
//
//   const e2e = signedInTests();
//   it('…', async () => {
//     const root = e2e.folder('history');   // $TMPDIR/vusk-history-XXXXXX, removed after the test
//     const { host, page } = await e2e.signIn({ remotes: { VUSK_VEDEVE_VOLUMES: root } });
//     … e2e.session.host …                  // the same session, from helpers of the file
//   });

import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Browser } from 'playwright-core';
import { afterAll, afterEach, beforeAll } from 'vitest';
import { launchBrowser } from './browser';
import { signedIn } from './signedin';
import type { SignedInOptions, SignedInSession } from './signedin';

export interface SignedInTests {
  /** The file's browser, launched before its first test. */
  readonly browser: Browser;
  /** The running test's session; an error when the test started none. */
  readonly session: SignedInSession;
  /** Starts the test's session (see `signedIn`); it is stopped after the test. */
  signIn: (options?: SignedInOptions) => Promise<SignedInSession>;
  /** A fresh folder "vusk-{name}-…" in the system's temporary folder, removed after the test. */
  folder: (name: string) => string;
}

export function signedInTests(): SignedInTests {
  let browser: Browser | undefined;
  let session: SignedInSession | null = null;
  const folders: string[] = [];

  beforeAll(async () => {
    browser = await launchBrowser();
  });
  afterAll(async () => {
    await browser?.close();
  });
  afterEach(async () => {
    const ending = session;
    session = null;
    try {
      await ending?.stop();
    } finally {
      for (const folder of folders.splice(0)) rmSync(folder, { recursive: true, force: true });
    }
  });

  return {
    get browser() {
      return started();
    },
    get session() {
      if (!session) throw new Error('this test started no signed-in session');
      return session;
    },
    signIn: async (options) => {
      if (session) throw new Error('this test already started a signed-in session');
      session = await signedIn(started(), options);
      return session;
    },
    folder: (name) => {
      const folder = mkdtempSync(join(tmpdir(), `vusk-${name}-`));
      folders.push(folder);
      return folder;
    },
  };

  function started(): Browser {
    if (!browser) throw new Error('the browser starts before the first test');
    return browser;
  }
}
