import type { Browser, BrowserContext, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchBrowser } from '../support/browser';
import { TestHost, hasTestHost } from '../support/testhost';

describe.skipIf(!hasTestHost)('the page against the real back end', () => {
  let browser: Browser;
  let host: TestHost;
  let context: BrowserContext;
  let page: Page;
  let errors: string[];

  beforeAll(async () => {
    browser = await launchBrowser();
    host = await new TestHost().start();
    ({ context, page, errors } = await host.open(browser));
  });
  afterAll(async () => {
    await context?.close();
    await browser?.close();
    await host?.stop();
  });

  it('signed out shows the sign-in page, under the real policy', async () => {
    await page.getByRole('heading', { name: 'Sign in to VuskFolio' }).waitFor();
    const weights = await page.evaluate(async () => {
      await document.fonts.ready;
      return [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.weight).sort();
    });
    expect(weights).toStrictEqual(['200', '400', '500', '600', '700']);
    expect(await page.evaluate(() => getComputedStyle(document.body).backgroundColor)).toBe('rgb(13, 17, 23)');
    expect(errors).toStrictEqual([]);
  });

  it('answers commands with their results and error texts', async () => {
    const answers = await page.evaluate(async () => {
      const core = window.__VUSK_SHELL__!.core;
      const settle = (p: Promise<unknown>) => p.then((value) => ({ value }), (error) => ({ error }));
      return [
        await settle(core.invoke('is_folder', { path: '/' })),
        await settle(core.invoke('is_folder', { path: '/no/such/folder' })),
        await settle(core.invoke('is_folder', {})),
        await settle(core.invoke('Get_account', {})),
      ];
    });
    expect(answers).toStrictEqual([
      { value: true },
      { value: false },
      { error: 'invalid args `path` for command `is_folder`: missing field `path`' },
      { error: 'command Get_account not found' },
    ]);
  });

  it('delivers an emitted event to a page subscription byte for byte', async () => {
    const payload = { jobId: 'j1', message: 'He said "stop" </script> \u2028 line' };
    await page.evaluate(async () => {
      (window as unknown as { seen: unknown[] }).seen = [];
      await window.__VUSK_SHELL__!.event.listen('job-error', (p) => (window as unknown as { seen: unknown[] }).seen.push(p));
    });
    const sent = await host.request('/__test/emit', { method: 'POST', body: JSON.stringify({ event: 'job-error', payload }) });
    expect(sent.ok).toBe(true);
    await expect.poll(() => page.evaluate(() => (window as unknown as { seen: unknown[] }).seen)).toStrictEqual([payload]);
  });

  it('hands a dropped pair of folders to the drag-and-drop handler with both paths', async () => {
    await page.evaluate(async () => {
      (window as unknown as { drops: unknown[] }).drops = [];
      await window.__VUSK_SHELL__!.webview.onDragDropEvent((e) => (window as unknown as { drops: unknown[] }).drops.push(e));
    });
    const dropped = await host.request('/__test/drop', { method: 'POST', body: JSON.stringify({ paths: ['/tmp/a', '/tmp/b'] }) });
    expect(dropped.ok).toBe(true);
    await expect
      .poll(() => page.evaluate(() => (window as unknown as { drops: unknown[] }).drops))
      .toStrictEqual([{ type: 'drop', paths: ['/tmp/a', '/tmp/b'] }]);
  });

  it('answers the folder picker from the queued answers', async () => {
    await host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: ['/tmp'] }) });
    const chosen = await page.evaluate(() =>
      window.__VUSK_SHELL__!.dialog.open({ directory: true, multiple: false, title: 'Choose the folder to vedeve' }),
    );
    expect(chosen).toBe('/tmp');
  });
});
