// The job tab against the real back end: jobs started through "start_job" on a generated card,
// followed, paused, stopped, resumed and taken out of the queue from the tab; the share panel against
// the gallery fake; the unplug card for plain folders.

import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { isNotBuilt } from '../../src/backend/api';
import { FAKE_SERVICE, json } from '../support/fakeservice';
import type { Route } from '../support/fakeservice';
import type { SignedInOptions, SignedInSession } from '../support/signedin';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';

const BASE = { sourceLabel: 'CARD', previewLongEdge: 2048, previewQuality: 85, pairMode: 'jpeg' };

/**
 * A mount table and sysfs tree in which `card` is the mount point of /dev/sdz1, the one partition
 * of a removable USB disk /dev/sdz.
 */
function usbCardFixture(root: string, card: string): { mountinfo: string; sysfs: string } {
  const mountinfo = join(root, 'mountinfo');
  writeFileSync(
    mountinfo,
    [
      '22 1 254:1 / / rw,relatime shared:1 - ext4 /dev/vda1 rw',
      `98 22 8:209 / ${card} rw,nosuid,nodev,relatime shared:50 - vfat /dev/sdz1 rw,uid=1000,gid=1000`,
      '',
    ].join('\n'),
  );
  const sysfs = join(root, 'sys');
  const device = join(sysfs, 'devices/pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0');
  const disk = join(device, 'block/sdz');
  mkdirSync(join(disk, 'sdz1'), { recursive: true });
  writeFileSync(join(disk, 'removable'), '1\n');
  writeFileSync(join(disk, 'dev'), '8:208\n');
  writeFileSync(join(disk, 'sdz1', 'partition'), '1\n');
  writeFileSync(join(disk, 'sdz1', 'dev'), '8:209\n');
  mkdirSync(join(sysfs, 'block'), { recursive: true });
  mkdirSync(join(sysfs, 'class/block'), { recursive: true });
  mkdirSync(join(sysfs, 'dev/block'), { recursive: true });
  symlinkSync(disk, join(sysfs, 'block/sdz'));
  symlinkSync(disk, join(sysfs, 'class/block/sdz'));
  symlinkSync(join(disk, 'sdz1'), join(sysfs, 'class/block/sdz1'));
  symlinkSync(disk, join(sysfs, 'dev/block/8:208'));
  symlinkSync(join(disk, 'sdz1'), join(sysfs, 'dev/block/8:209'));
  symlinkSync(device, join(disk, 'device'));
  return { mountinfo, sysfs };
}

/** A camera card of `files` JPEGs of `size` bytes each, every one with its own bytes. */
function makeCard(root: string, files: number, size: number): string {
  const card = join(root, 'EOS_DIGITAL');
  mkdirSync(join(card, 'DCIM', '100CANON'), { recursive: true });
  for (let n = 1; n <= files; n += 1) {
    const bytes = Buffer.alloc(size, n);
    bytes.write(`IMG_${n} #${n * 7919}`);
    writeFileSync(join(card, 'DCIM', '100CANON', `IMG_${String(n).padStart(4, '0')}.JPG`), bytes);
  }
  return card;
}

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the job tab against the real back end', () => {
  const e2e = signedInTests();
  let volumes: string;
  let drives: string;

  /** Signs in with the removable-media root in a fresh folder and the copy rate capped. */
  async function start(rate: number, options: SignedInOptions = {}, volumesRoot?: string): Promise<SignedInSession> {
    volumes = volumesRoot ?? e2e.folder('volumes');
    // The backup folders lie outside the removable-media root: a folder there is taken for a drive.
    drives = e2e.folder('drives');
    return e2e.signIn({
      ...options,
      // The host takes these test settings beside the remote addresses, as environment variables.
      remotes: { VUSK_VEDEVE_VOLUMES: volumes, VUSK_VEDEVE_TEST_COPY_RATE: String(rate), ...options.remotes },
    });
  }

  /** Starts a job through the bridge, its destination folders made first as the picker's would be. */
  /** A command through the host's bridge, as the page sends it. */
  async function invoke(cmd: string, args: Record<string, unknown> = {}): Promise<{ ok: true; value: unknown } | { ok: false; error: string }> {
    return (await (await e2e.session.host.request('/__ipc/invoke', { method: 'POST', body: JSON.stringify({ cmd, args }) })).json()) as
      | { ok: true; value: unknown }
      | { ok: false; error: string };
  }

  async function startJob(request: Record<string, unknown>): Promise<string> {
    for (const folder of (request.destinations as string[]) ?? []) mkdirSync(folder, { recursive: true });
    const answer = await invoke('start_job', { request: { ...BASE, ...request } });
    if (!answer.ok) throw new Error(`start_job: ${answer.error}`);
    return answer.value as string;
  }

  /** The page again, as the window opens it: running and queued jobs come back as tabs. */
  async function reopen(): Promise<Page> {
    const page = e2e.session.page;
    await page.reload();
    await page.getByText(`${e2e.session.account.workspace.name} · Connected`).waitFor();
    return page;
  }

  async function openTab(page: Page, jobId: string): Promise<Locator> {
    await page.locator(`.job-tab-wrap[data-job-id="${jobId}"] [role="tab"]`).click();
    const view = page.locator(`.job-view[data-job-id="${jobId}"]`);
    await view.waitFor();
    return view;
  }

  it('a copy job to two drives reaches "Verified" on both, safe to format, with its average', async () => {
    await start(256 * 1024);
    const card = makeCard(volumes, 32, 64 * 1024);
    const jobId = await startJob({ source: card, destinations: [join(drives, 'SSD-A'), join(drives, 'T7')], jobName: 'Wedding' });
    const page = await reopen();
    const view = await openTab(page, jobId);
    const chip = view.locator('.job-head .status-chip');
    // The tab opens while the job may still be copying: the chip turns once it ends.
    await expect.poll(() => chip.textContent(), { timeout: 60_000 }).toBe('Complete');
    const tags = await view.locator('.counter-card .status-chip').allTextContents();
    expect(tags).toStrictEqual(['Verified', 'Verified']);
    expect(await view.getByText('Every original is verified on every full backup drive').count()).toBe(1);
    expect(await view.locator('.job-head__average').textContent()).toMatch(/^\d.* in \d.* · .*\/s average$/);
    expect(await view.getByRole('button', { name: 'Close job' }).count()).toBe(1);
    expect(await view.getByRole('region', { name: 'Gallery' }).count()).toBe(0);
    expect(await view.getByRole('region', { name: 'Videos' }).count()).toBe(0);
    // Plain folders under the removable-media root are not drives to eject.
    expect(await view.getByRole('region', { name: 'Unplug safely' }).count()).toBe(0);
    expect(await view.textContent()).not.toMatch(/isn['’]t available in this build yet/);
    expect(e2e.session.errors).toStrictEqual([]);
  }, 120_000);

  it('pauses, resumes, stops and resumes a job from its tab; a queued job leaves the queue', async () => {
    await start(64 * 1024);
    // About 24 s of copying at the cap: long enough to press every control while it runs.
    const card = makeCard(volumes, 24, 64 * 1024);
    const jobId = await startJob({ source: card, destinations: [join(drives, 'SSD-A')], jobName: 'First' });
    const queuedId = await startJob({ source: card, destinations: [join(drives, 'T7')], jobName: 'Second', queue: true });
    const page = await reopen();
    const view = await openTab(page, jobId);
    const tab = page.locator(`.job-tab-wrap[data-job-id="${jobId}"]`);

    await view.getByRole('button', { name: 'Running. Pause job' }).click();
    await view.getByRole('button', { name: 'Paused. Resume job' }).waitFor();
    await expect.poll(() => tab.textContent()).toContain('Paused');
    expect(await view.getByRole('button', { name: 'Stop job' }).count()).toBe(1);
    await view.getByRole('button', { name: 'Paused. Resume job' }).click();
    await view.getByRole('button', { name: 'Running. Pause job' }).waitFor();

    // While the first job reads the card, the second waits in the queue.
    const queued = await openTab(page, queuedId);
    expect(await queued.getByText('Another job is reading this card. This one starts by itself as soon as that job finishes.').count()).toBe(1);
    expect(await queued.locator('.job-footer__actions button').evaluateAll((buttons) => buttons.map((b) => b.textContent!.trim()))).toStrictEqual(['Remove from queue']);
    await queued.getByRole('button', { name: 'Remove from queue' }).click();
    await expect.poll(() => queued.locator('.job-head .status-chip').textContent()).toBe('Stopped');

    await openTab(page, jobId);
    await view.getByRole('button', { name: 'Stop job' }).click();
    await expect.poll(() => view.locator('.job-head .status-chip').textContent(), { timeout: 20_000 }).toBe('Stopped');
    expect(await view.locator('.job-footer__actions button').evaluateAll((buttons) => buttons.map((b) => b.textContent!.trim()))).toStrictEqual(['Resume job', 'Close job']);

    await view.getByRole('button', { name: 'Resume job' }).click();
    await expect.poll(() => view.locator('.job-head .status-chip').textContent(), { timeout: 60_000 }).toBe('Complete');
    expect(await view.textContent()).not.toMatch(/isn['’]t available in this build yet/);
    expect(e2e.session.errors).toStrictEqual([]);
  }, 180_000);

  it('an error of this job shows as the alert beside the last snapshot; another job’s events change nothing', async () => {
    await start(16 * 1024);
    const card = makeCard(volumes, 10, 32 * 1024);
    const jobId = await startJob({ source: card, destinations: [join(drives, 'SSD-A')] });
    const page = await reopen();
    const view = await openTab(page, jobId);
    await view.getByRole('button', { name: 'Running. Pause job' }).waitFor();
    const emit = (event: string, payload: unknown) =>
      e2e.session.host.request('/__test/emit', { method: 'POST', body: JSON.stringify({ event, payload }) });
    const before = await view.locator('.job-head__title').textContent();
    await emit('job-error', { jobId: 'someone-else', message: 'Not ours' });
    await emit('job-progress', { jobId: 'someone-else', status: 'complete' });
    await emit('job-error', { jobId, message: 'Copy task crashed: drive went away' });
    await view.getByRole('alert').waitFor();
    expect(await view.getByRole('alert').textContent()).toBe('Copy task crashed: drive went away');
    expect(await view.locator('.job-head__title').textContent()).toBe(before);
    expect(await view.getByRole('button', { name: 'Stop job' }).count()).toBe(1);
    await view.getByRole('button', { name: 'Stop job' }).click();
  }, 120_000);

  it('"Eject" on a USB card ends "Safe to remove" after unmounting its partition and powering off its disk', async (ctx) => {
    const fixtures = e2e.folder('usb');
    const volumesRoot = e2e.folder('volumes');
    const usbCard = makeCard(volumesRoot, 8, 64 * 1024);
    const { mountinfo, sysfs } = usbCardFixture(fixtures, usbCard);
    await start(64 * 1024, { remotes: { VUSK_VEDEVE_TEST_MOUNTINFO: mountinfo, VUSK_VEDEVE_TEST_SYSFS: sysfs } }, volumesRoot);
    const jobId = await startJob({ source: usbCard, destinations: [join(drives, 'SSD-A')] });
    const page = await reopen();
    const view = await openTab(page, jobId);
    await view.locator('.job-head .status-chip').waitFor({ timeout: 60_000 });
    const unplug = view.getByRole('region', { name: 'Unplug safely' });
    const unbuilt: string[] = [];
    for (const [command, args] of [
      ['drive_info', { path: usbCard }],
      ['eject_volume', { path: join(fixtures, 'not-a-volume') }],
    ] as const) {
      const answer = await invoke(command, args);
      if (!answer.ok && isNotBuilt(answer.error)) unbuilt.push(`"${command}"`);
    }
    if (unbuilt.length > 0) {
      // Until the drive commands exist, the view drops every path and shows no unplug card.
      expect(await unplug.count()).toBe(0);
      ctx.skip(`waiting for ${unbuilt.join(' and ')}`);
    }
    const row = unplug.locator('.unplug__row').first();
    expect(await row.locator('.unplug__name').textContent()).toBe('CARD');
    await row.getByRole('button', { name: 'Eject' }).click();
    await row.getByText('Safe to remove').waitFor();
    expect(await (await e2e.session.host.request('/__test/ejected')).json()).toStrictEqual([
      { action: 'unmount', target: '/dev/sdz1' },
      { action: 'power_off', target: '/dev/sdz' },
    ]);
  }, 180_000);

  it('a cull job shows the summary of the real hand-off answer and an empty error line', async (ctx) => {
    await start(64 * 1024);
    const card = makeCard(volumes, 8, 64 * 1024);
    const jobId = await startJob({ source: card, destinations: [join(drives, 'SSD-A')], cull: true });
    const page = await reopen();
    const answer = await invoke('cull_handoff', { jobId });
    if (!answer.ok && isNotBuilt(answer.error)) {
      // Until then the tab says so on its error line and shows no summary.
      const view = await openTab(page, jobId);
      await view.getByRole('alert').waitFor();
      expect(isNotBuilt(await view.getByRole('alert').textContent())).toBe(true);
      expect(await view.locator('.handoff-summary').count()).toBe(0);
      ctx.skip('waiting for "cull_handoff"');
    }
    expect(answer.ok).toBe(true);
    const view = await openTab(page, jobId);
    await view.locator('.handoff-summary').waitFor();
    expect(await view.getByRole('alert').count()).toBe(0);
  }, 120_000);

  describe('the share panel against the gallery fake', () => {
    const share = (reply: ReturnType<typeof json>): Route => ({ method: 'GET', path: '/api/publish/galleries/g1/share', default: reply });

    async function shareOf(page: Page, view: Locator) {
      await view.getByRole('button', { name: 'Share link' }).click();
      const panel = page.getByRole('dialog', { name: 'Gallery share link' });
      await panel.getByRole('button').first().waitFor();
      return panel;
    }

    it('a stopped gallery job offers the link once a photo is in the gallery; every answer of the service', async () => {
      await start(16 * 1024, { capabilities: ['gallery_share'], beforeLoad: (context) => context.grantPermissions(['clipboard-read', 'clipboard-write']) });
      const card = makeCard(volumes, 10, 32 * 1024);
      const jobId = await startJob({ source: card, destinations: [join(drives, 'SSD-A')], gallery: { id: 'g1', title: 'Smith wedding' } });
      const page = await reopen();
      const view = await openTab(page, jobId);
      expect((await invoke('stop_job', { jobId })).ok).toBe(true);
      await expect.poll(() => view.locator('.job-head .status-chip').textContent(), { timeout: 20_000 }).toBe('Stopped');
      expect(await view.getByRole('button', { name: 'Share link' }).count()).toBe(0);
      const snapshot = (await invoke('get_snapshot', { jobId })) as { ok: true; value: Record<string, unknown> };
      const counts = snapshot.value.counts as Record<string, number>;
      await e2e.session.host.request('/__test/emit', {
        method: 'POST',
        body: JSON.stringify({ event: 'job-progress', payload: { ...snapshot.value, counts: { ...counts, uploadsDone: 1 } } }),
      });
      await view.getByRole('button', { name: 'Share link' }).waitFor();

      await e2e.session.routes([share(json({ url: 'https://folio.test/g/abc', expiresAt: '2031-03-04T12:00:00Z', passwordProtected: true, enabled: true, studioUrl: `${e2e.session.fake.base}/studio/galleries/g1/share` }))]);
      let panel = await shareOf(page, view);
      expect(await panel.getByText('Client link', { exact: true }).count()).toBe(1);
      expect(await panel.getByText('Password protected').count()).toBe(1);
      expect(await panel.locator('.share-panel__meta').textContent()).toMatch(/Expires .*2031/);
      await expect.poll(() => page.evaluate(() => document.activeElement?.textContent)).toBe('Copy link');
      await panel.getByRole('button', { name: 'Copy link' }).click();
      await panel.getByRole('button', { name: 'Copied' }).waitFor();
      expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('https://folio.test/g/abc');
      await panel.getByRole('button', { name: 'Copy link' }).waitFor({ timeout: 3000 });
      await page.keyboard.press('Escape');

      await e2e.session.routes([share(json({ enabled: false, studioUrl: `${e2e.session.fake.base}/studio/galleries/g1/share` }))]);
      panel = await shareOf(page, view);
      expect(await panel.getByText('Sharing is off for this gallery').count()).toBe(1);
      await panel.getByRole('button', { name: 'Turn on sharing' }).click();
      await expect.poll(async () => ((await (await e2e.session.host.request('/__test/opened')).json()) as Array<{ target: string }>).map((o) => o.target)).toContain(`${e2e.session.fake.base}/studio/galleries/g1/share`);
      await view.getByRole('button', { name: 'Share link' }).click();

      const cases: Array<[ReturnType<typeof json>, string, string | null]> = [
        [json({ error: 'missing_scope' }, 403), 'Reconnect to enable share links', null],
        [json({ error: 'forbidden' }, 403), 'Could not read the share link', 'You don’t have access to this gallery’s share link.'],
        [json({ error: 'slow down' }, 429), 'Could not read the share link', 'VuskFolio is busy. Try again in a moment.'],
      ];
      for (const [reply, title, text] of cases) {
        await e2e.session.routes([share(reply)]);
        panel = await shareOf(page, view);
        expect(await panel.locator('.share-panel__title').textContent()).toBe(title);
        if (text) expect((await panel.locator('p').textContent())!.replace(/'/g, '’')).toBe(text);
        await view.getByRole('button', { name: 'Share link' }).click();
      }
      const reads = (await e2e.session.fake.requests('GET', '/api/publish/galleries/g1/share')).length;
      panel = await shareOf(page, view);
      await panel.getByRole('button', { name: 'Try again' }).click();
      await expect.poll(async () => (await e2e.session.fake.requests('GET', '/api/publish/galleries/g1/share')).length).toBe(reads + 2);
    }, 180_000);
  });
});
