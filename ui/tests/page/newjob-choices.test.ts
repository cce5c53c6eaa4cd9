import type { Browser, BrowserContext, Locator, Page } from 'playwright-core';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { WINDOW, launchBrowser, watchErrors } from '../support/browser';
import { FakeHost } from '../support/fakehost';
import { GLOBALS } from '../support/policy';
import { account } from '../support/records';

const GB = 1024 ** 3;
const UNBUILT = "This isn't available in this build yet.";
const at = (text: string) => Date.parse(`${text}Z`) / 1000;
// Two shoots, the second running past midnight.
const EVENTS = {
  events: [
    { id: 1, start: at('2026-10-28T09:00:00'), end: at('2026-10-28T10:00:00'), files: 3, bytes: 3e6, photos: 3, raw: 0, jpeg: 3, videos: 0, undated: 0, thumbs: ['A.JPG'], cameras: ['EOS R5'] },
    { id: 2, start: at('2026-10-28T23:00:00'), end: at('2026-10-29T01:30:00'), files: 2, bytes: 2e6, photos: 2, raw: 0, jpeg: 2, videos: 0, undated: 0, thumbs: ['B.JPG'], cameras: ['EOS R5'] },
  ],
  cameras: [{ name: 'EOS R5', files: 5 }],
  undated: 0,
  undatedFiles: [],
  gapSecs: 10800,
};

let browser: Browser;
let host: FakeHost;
let contexts: BrowserContext[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});
afterAll(async () => {
  await browser?.close();
});
beforeEach(async () => {
  host = await new FakeHost().start();
  const signedIn = account({ galleries: [], manage: true });
  const picks = ['/home/anna/Shoot'];
  host
    .answer('update_status', { state: 'idle' })
    .answer('running_job_ids', [])
    .answer('get_account', signedIn)
    .answer('refresh_galleries', signedIn)
    .answer('list_cards', [])
    .answer('unfinished_jobs', [])
    .answer('warm_source', null)
    .answer('scan_source', ({ path }: Record<string, unknown>) => ({
      path, files: 5, bytes: 5e6, photos: 5, unsupported: 0, raw: 0, jpeg: 5, images: 0, other: 0, unreadable: [], linksOutside: [],
      pairs: 0, rawOnly: 0, video: 0, videoPublishable: 0, formats: null, sourceFiles: 5, sourceBytes: 5e6, undated: 0, facesUnknown: 0,
    }))
    .answer('source_events', EVENTS)
    .answer('plan_job_folder', { folder: null, cardFolder: null, cardNumber: null })
    .answer('drive_info', { free: 100 * GB, total: 200 * GB, label: null, kind: 'local', volume: null, ejectable: false })
    .answer('drive_speed', 200)
    .answer('cloud_connections', [])
    .answer('list_collections', { collections: [], unsortedCount: 0 })
    .answer('plugin:dialog|open', () => picks.shift() ?? null);
  for (const cmd of ['source_thumb', 'people_settings', 'cull_default', 'set_cull_default']) host.fail(cmd, UNBUILT);
});
afterEach(async () => {
  await Promise.all(contexts.map((context) => context.close()));
  contexts = [];
  await host.stop();
});

async function openWithSource(): Promise<{ page: Page; errors: string[] }> {
  const context = await browser.newContext(WINDOW);
  contexts.push(context);
  await context.addInitScript({ path: GLOBALS });
  const page = await context.newPage();
  const errors = watchErrors(page);
  await page.goto(host.url);
  await page.getByRole('button', { name: 'Choose a folder' }).click();
  await page.getByText('5 files', { exact: true }).waitFor();
  return { page, errors };
}

/** Moves the open modal so that the given element's bottom edge sits at `bottom` and its left at `left`. */
async function moveDialog(page: Page, target: Locator, left: number, bottom: number) {
  const box = (await target.boundingBox())!;
  await page.evaluate(
    ({ dx, dy }) => {
      const dialog = document.querySelector('dialog[open]') as HTMLElement;
      const rect = dialog.getBoundingClientRect();
      Object.assign(dialog.style, { margin: '0', inset: 'auto', left: `${rect.left + dx}px`, top: `${rect.top + dy}px` });
    },
    { dx: left - box.x, dy: bottom - (box.y + box.height) },
  );
}

describe('the events dialog date fields in the window', () => {
  it('places the popup below or above the trigger, inside the dialog, and never past the right edge', async () => {
    const { page, errors } = await openWithSource();
    const dialog = page.getByRole('dialog', { name: '2 events on this card' });
    await dialog.waitFor();
    const trigger = page.locator('#events-from');
    const popup = page.getByRole('dialog', { name: 'Choose date and time' });
    const height = WINDOW.viewport!.height;

    for (const [bottom, above] of [
      [height - 300, true],
      [300, false],
    ] as const) {
      await moveDialog(page, trigger, 100, bottom);
      await trigger.click();
      await popup.waitFor();
      const t = (await trigger.boundingBox())!;
      const p = (await popup.boundingBox())!;
      if (above) expect(Math.round(p.y + p.height)).toBe(Math.round(t.y - 6));
      else expect(Math.round(p.y)).toBe(Math.round(t.y + t.height + 6));
      expect(await popup.evaluate((element) => element.parentElement?.closest('dialog') !== null)).toBe(true);
      await page.keyboard.press('Escape');
      await popup.waitFor({ state: 'detached' });
    }

    const width = WINDOW.viewport!.width;
    await moveDialog(page, trigger, width - 120, 300);
    await trigger.click();
    expect(Math.round((await popup.boundingBox())!.x)).toBe(width - 300);
    expect(errors).toEqual([]);
  });

  it('Escape closes only the popup; bounds, typed hours and a midnight-spanning title', async () => {
    const { page, errors } = await openWithSource();
    const dialog = page.getByRole('dialog', { name: '2 events on this card' });
    await dialog.waitFor();
    await expect.poll(() => dialog.getByRole('checkbox', { name: /28.* 23:00 – .*29.* 01:30$/ }).count()).toBe(1);

    const trigger = page.locator('#events-from');
    await trigger.click();
    const popup = page.getByRole('dialog', { name: 'Choose date and time' });
    await popup.getByText('October 2026').waitFor();
    const day = (text: string) => popup.locator(`[data-day="${text}"]`);
    expect(await day('2026-10-27').isDisabled()).toBe(true);
    expect(await day('2026-10-27').getAttribute('title')).toBe('No photos on this day');
    expect(await day('2026-10-30').isDisabled()).toBe(true);
    expect(await day('2026-10-28').isDisabled()).toBe(false);
    expect(await popup.locator('[role="gridcell"]').count()).toBe(42);
    expect(await popup.getByRole('button', { name: 'Next month' }).isDisabled()).toBe(true);

    const hour = popup.getByLabel('Hour');
    await hour.click();
    await hour.press('Control+a');
    await page.keyboard.type('7');
    await page.keyboard.type('5');
    await expect.poll(() => hour.inputValue()).toBe('23');
    // 23:00 on the 28th lies inside the bounds; the trigger shows it.
    await expect.poll(() => trigger.textContent()).toBe('28 Oct 2026 · 23:00');

    await page.keyboard.press('Escape');
    await popup.waitFor({ state: 'detached' });
    expect(await dialog.isVisible()).toBe(true);
    expect(await page.evaluate(() => document.activeElement?.id)).toBe('events-from');
    expect(errors).toEqual([]);
  });
});

describe('the rename template field in the window', () => {
  it('moves, removes and merges tags with the keyboard, and drops a dragged tag where it is marked', async () => {
    const { page, errors } = await openWithSource();
    await page.getByRole('dialog', { name: '2 events on this card' }).getByRole('button', { name: 'Cancel' }).click();
    await page.getByRole('button', { name: 'Rename files' }).click();
    await page.getByRole('option', { name: 'Custom…' }).click();
    const labels = () => page.locator('.token-field__label').evaluateAll((tags) => tags.map((tag) => tag.getAttribute('aria-label')!.split(',')[0]));
    const focused = () => page.evaluate(() => document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.tagName);

    const dash = page.getByRole('button', { name: /^Text “-”, 2 of 5/ });
    expect(await dash.getAttribute('aria-label')).toBe('Text “-”, 2 of 5. Alt+arrow keys move it, Delete removes it.');
    expect(await dash.getAttribute('aria-roledescription')).toBe('Movable tag');
    await dash.focus();
    await page.keyboard.press('Alt+ArrowRight');
    expect(await labels()).toEqual(['Job name', 'Date YYYYMMDD', 'Text “-”', 'Text “_”', 'Sequence 0001']);
    expect(await focused()).toMatch(/^Text “-”, 3 of 5/);

    await page.keyboard.press('Delete');
    expect(await focused()).toMatch(/^Text “_”, 3 of 4/);
    await page.getByRole('button', { name: /^Sequence 0001,/ }).focus();
    await page.keyboard.press('Delete');
    expect(await focused()).toMatch(/^Text “_”, 3 of 3/);

    const input = page.getByRole('textbox', { name: 'Type text between the name parts' });
    await input.focus();
    await page.keyboard.press('Backspace');
    expect(await labels()).toEqual(['Job name', 'Date YYYYMMDD']);
    await input.fill('-');
    await input.press('Enter');
    await input.fill('_');
    await input.press('Enter');
    expect(await labels()).toEqual(['Job name', 'Date YYYYMMDD', 'Text “-_”']);

    // Dragging the first tag over the last marks "after" (it comes from the left), and drops it there.
    const first = page.locator('.token-field__tag').nth(0);
    const last = page.locator('.token-field__tag').nth(2);
    const from = (await first.boundingBox())!;
    const box = (await last.boundingBox())!;
    await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
    await page.mouse.down();
    await page.mouse.move(from.x + from.width / 2 + 8, from.y + from.height / 2, { steps: 2 });
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2, { steps: 5 });
    await page.mouse.move(box.x + box.width / 2 + 2, box.y + box.height / 2, { steps: 2 });
    await expect.poll(() => last.getAttribute('data-drop')).toBe('after');
    await page.mouse.up();
    expect(await labels()).toEqual(['Date YYYYMMDD', 'Text “-_”', 'Job name']);
    expect(errors).toEqual([]);
  });
});
