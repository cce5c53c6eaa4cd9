// The new-job tab against the real back end, signed in to the gallery fake: a folder picked or
// dropped becomes the source, two backup folders come from the picker double, and "Start job" ends
// in verified copies on disk; the folder plan, a refused start, the busy-card dialog, unfinished
// jobs and a new gallery. Checks of commands other work builds follow the waiting rule.

import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join, relative } from 'node:path';
import type { Locator, Page } from 'playwright-core';
import { describe, expect, it } from 'vitest';
import { FAKE_SERVICE, FakeService } from '../support/fakeservice';
import type { SignedInOptions, SignedInSession } from '../support/signedin';
import { signedInTests } from '../support/signedintests';
import { hasTestHost } from '../support/testhost';
import { skipUnbuilt } from '../support/waiting';

const UNBUILT = /available in this build yet\.?$/m;
/** How long a check waits for the page to catch up with the back end on a busy machine. */
const SOON = { timeout: 15_000 };

/** Every regular file under `root`, as paths relative to it, sorted. */
function filesUnder(root: string): string[] {
  const found: string[] = [];
  const walk = (folder: string) => {
    for (const entry of readdirSync(folder, { withFileTypes: true })) {
      const path = join(folder, entry.name);
      if (entry.isDirectory()) walk(path);
      else if (entry.isFile()) found.push(relative(root, path));
    }
  };
  walk(root);
  return found.sort();
}

const xxh128 = (file: string) => execFileSync('xxhsum', ['-H2', file], { encoding: 'utf8' }).split(/\s+/)[0];

/**
 * A camera card: DCIM with RAW+JPEG pairs in two camera folders, a video, and the hidden files a
 * Mac leaves behind. Every file has its own bytes.
 */
function makeCard(root: string, name = 'EOS_DIGITAL'): string {
  const card = join(root, name);
  let seed = 0;
  const write = (rel: string, size: number) => {
    seed += 1;
    const bytes = Buffer.alloc(size, seed);
    bytes.write(`${rel} #${seed * 7919}`);
    mkdirSync(join(card, rel, '..'), { recursive: true });
    writeFileSync(join(card, rel), bytes);
  };
  for (const folder of ['100CANON', '101CANON']) {
    for (let n = 1; n <= 3; n += 1) {
      const stem = `DCIM/${folder}/IMG_${folder.slice(0, 3)}${n}`;
      write(`${stem}.CR3`, 96 * 1024);
      write(`${stem}.JPG`, 48 * 1024);
    }
  }
  write('DCIM/100CANON/MVI_0007.MP4', 128 * 1024);
  write('.DS_Store', 4 * 1024);
  write('DCIM/100CANON/._IMG_1001.JPG', 4 * 1024);
  return card;
}

describe.skipIf(!hasTestHost || FAKE_SERVICE === undefined)('the new-job tab against the real back end', () => {
  const e2e = signedInTests();
  let work: string;
  let volumes: string;

  async function start(options: SignedInOptions = {}): Promise<SignedInSession> {
    work = e2e.folder('newjob');
    volumes = e2e.folder('volumes');
    const session = await e2e.signIn({ ...options, remotes: { VUSK_VEDEVE_VOLUMES: volumes, ...options.remotes } });
    await session.page.getByRole('heading', { name: 'New vedeve job' }).waitFor({ state: 'attached' });
    return session;
  }

  /** A fresh folder in the test's work folder, for a backup drive. */
  function folder(name: string): string {
    const path = join(work, name);
    mkdirSync(path, { recursive: true });
    return path;
  }

  /** The paths the next folder picker answers, one per opening. */
  async function pickerAnswers(...paths: string[]): Promise<void> {
    for (const path of paths) {
      const response = await e2e.session.host.request('/__test/picker', { method: 'POST', body: JSON.stringify({ paths: [path] }) });
      expect(response.status).toBe(204);
    }
  }

  async function drop(paths: string[]): Promise<void> {
    const response = await e2e.session.host.request('/__test/drop', { method: 'POST', body: JSON.stringify({ paths }) });
    expect(response.status).toBe(204);
  }

  const newJob = (page: Page): Locator => page.locator('section.tab-view[data-tab="new"]');
  const facts = (page: Page) => newJob(page).getByRole('list', { name: 'Source facts' });
  const hint = (page: Page) => newJob(page).locator('.job-fields__hint');
  const startButton = (page: Page) => newJob(page).getByRole('button', { name: 'Start job' });

  async function chooseFolder(page: Page, folder: string): Promise<void> {
    await pickerAnswers(folder);
    await newJob(page).getByRole('button', { name: 'Choose a folder' }).click();
    await facts(page).getByText(/ files$/).first().waitFor();
  }

  async function addDrive(page: Page, folder: string): Promise<void> {
    const before = await newJob(page).locator('.destination-card__path').count();
    await pickerAnswers(folder);
    await newJob(page).getByRole('button', { name: 'Add destination' }).click();
    await newJob(page).getByRole('menuitem', { name: /Drive or folder/ }).click();
    await expect.poll(() => newJob(page).locator('.destination-card__path').count(), SOON).toBe(before + 1);
  }

  async function copyMode(page: Page): Promise<void> {
    await newJob(page).getByRole('group', { name: 'What this job does' }).getByRole('button', { name: 'Copy', exact: true }).click();
  }

  /** A "Copy" job of `card` to the one backup folder `drive`, chosen in the view. */
  async function copyJob(page: Page, card: string, drive: string): Promise<void> {
    await chooseFolder(page, card);
    await copyMode(page);
    await addDrive(page, drive);
  }

  it('the main road: a picked card, two drives and a name end in verified copies on both, and the tab is new again', async () => {
    const { page, errors } = await start();
    const card = makeCard(work);
    const driveA = join(work, 'SSD-A');
    const driveB = join(work, 'T7');
    mkdirSync(driveA);
    mkdirSync(driveB);

    await expect.poll(() => newJob(page).textContent(), SOON).toContain('Insert a memory card');
    expect(await newJob(page).textContent()).not.toMatch(UNBUILT);
    await chooseFolder(page, card);
    expect(await newJob(page).locator('.source-tile__names strong').textContent()).toBe('EOS_DIGITAL');
    expect(await facts(page).textContent()).toContain('6 pairs');
    await copyMode(page);
    await addDrive(page, driveA);
    await addDrive(page, driveB);
    expect(await newJob(page).locator('.destination-card__path').allTextContents()).toStrictEqual([driveA, driveB]);
    // Each drive's write test has measured it (and removed its test file) before the job starts.
    const feet = newJob(page).locator('.destination-card__foot');
    for (const i of [0, 1]) await expect.poll(() => feet.nth(i).textContent(), { timeout: 30_000 }).toMatch(/~\d[\d,.]* MB\/s/);

    await newJob(page).getByLabel('Job name').fill('Smith Wedding');
    await expect.poll(() => hint(page).textContent(), SOON).toBe('Job folder Smith Wedding · also the name a new gallery starts with');
    await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);
    // Both drives and the card measured: the footer gives the job's time.
    await expect.poll(() => newJob(page).locator('.new-job__status').textContent(), SOON).toMatch(/^Ready in (about |under a minute)/);

    await startButton(page).click();
    const tab = page.locator('.job-tab-wrap').first();
    await tab.waitFor();
    await expect.poll(() => tab.textContent(), { timeout: 60_000 }).toContain('Done');

    const wanted = filesUnder(card);
    for (const drive of [driveA, driveB]) {
      const job = join(drive, 'Smith Wedding');
      const copied = filesUnder(job);
      // Every photo and video is there; nothing lands outside the job folder.
      for (const rel of wanted.filter((path) => !path.split('/').some((part) => part.startsWith('.')))) expect(copied).toContain(rel);
      expect(filesUnder(drive).every((path) => path.startsWith('Smith Wedding/'))).toBe(true);
      for (const rel of copied) {
        expect(wanted).toContain(rel);
        expect(xxh128(join(job, rel)), `${drive}: ${rel}`).toBe(xxh128(join(card, rel)));
      }
    }

    // The new-job tab starts over.
    await page.getByRole('tab', { name: /New job/ }).click();
    const view = newJob(page);
    await view.getByText('Insert a memory card').waitFor();
    expect(await view.getByLabel('Job name').inputValue()).toBe('');
    expect(await view.locator('.destination-card__path').count()).toBe(0);
    expect(await view.getByRole('group', { name: 'What this job does' }).getByRole('button', { name: 'Copy + upload' }).getAttribute('aria-pressed')).toBe('true');
    expect(errors).toStrictEqual([]);
  }, 120_000);

  it('each destination card shows its free space and speed, or "Checking space…" and "Speed unknown" without blocking the start', async (ctx) => {
    const { page } = await start();
    const card = makeCard(work);
    const drive = join(work, 'SSD-A');
    mkdirSync(drive);
    await copyJob(page, card, drive);
    const foot = newJob(page).locator('.destination-card__foot').first();
    const speedUnknown = async () => {
      await expect.poll(() => foot.textContent(), SOON).toContain('Speed unknown');
      await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);
    };
    await skipUnbuilt(ctx, e2e.session.host, 'drive_info', async () => {
      await speedUnknown();
      expect(await foot.textContent()).toContain('Checking space…');
    }, { path: drive });
    await expect.poll(() => foot.textContent(), SOON).toMatch(/free of/);
    await expect.poll(() => foot.textContent(), { timeout: 30_000 }).toMatch(/~\d[\d,.]* MB\/s/);
    expect(await foot.textContent()).toMatch(/free/);
    expect(await foot.textContent()).not.toContain('Checking space…');
    // The write test cleans up after itself: the drive holds only what the photographer put there.
    expect(readdirSync(drive).filter((name) => name.startsWith('.vuskvedeve-speedtest-'))).toStrictEqual([]);
  }, 90_000);

  it('the folder plan numbers a taken job folder and names the card subfolder', async () => {
    const { page } = await start();
    const card = makeCard(work);
    const drive = join(work, 'SSD-A');
    mkdirSync(join(drive, 'Smith'), { recursive: true });
    await copyJob(page, card, drive);
    await newJob(page).getByLabel('Job name').fill('Smith');
    await expect.poll(() => hint(page).textContent(), SOON).toBe('Job folder Smith (2) · also the name a new gallery starts with');
    await newJob(page).getByLabel('Card subfolder').fill('Ceremony');
    await expect
      .poll(() => hint(page).textContent(), SOON)
      .toBe('Job folder Smith · also the name a new gallery starts with · this card goes to /Ceremony');
    const preview = newJob(page).getByRole('group', { name: 'Files go to' });
    await expect.poll(() => preview.locator('.folder-preview__line').allTextContents(), SOON).toStrictEqual([`${drive}/Smith/Ceremony/‹path on card›`]);
  }, 90_000);

  it('a drop of one folder becomes the source; two paths or one file are refused with the drop sentence', async () => {
    const { page } = await start();
    const card = makeCard(work);
    const single = join(card, 'DCIM', '100CANON', 'IMG_1001.JPG');
    const alert = newJob(page).locator('.drop-zone').getByRole('alert');

    await drop([card, join(work)]);
    await alert.waitFor();
    expect(await alert.textContent()).toBe('Drop a folder or a card, not single files.');
    expect(await newJob(page).locator('.source-tile').count()).toBe(0);

    await drop([single]);
    await expect.poll(() => alert.textContent(), SOON).toBe('Drop a folder or a card, not single files.');
    expect(await newJob(page).locator('.source-tile').count()).toBe(0);

    await drop([card]);
    await facts(page).getByText(/ files$/).first().waitFor();
    expect(await newJob(page).locator('.source-tile__names .mono').textContent()).toBe(card);
    expect(await newJob(page).textContent()).not.toContain('Drop a folder or a card, not single files.');
  }, 90_000);

  it('a card folder under the removable-media root becomes the source by itself and leaves with it', async (ctx) => {
    const { page } = await start();
    await skipUnbuilt(ctx, e2e.session.host, 'list_cards', async () => {
      // Meanwhile the drop zone waits and nothing turns up on its own.
      makeCard(volumes, 'EOS_DIGITAL');
      await page.waitForTimeout(1500);
      expect(await newJob(page).getByText('Insert a memory card').count()).toBe(1);
      expect(await newJob(page).locator('.source-tile').count()).toBe(0);
      expect(await newJob(page).textContent()).not.toMatch(UNBUILT);
    });
    const card = makeCard(volumes, 'EOS_DIGITAL');
    await expect.poll(() => newJob(page).locator('.source-tile__names .mono').textContent(), { timeout: 30_000 }).toBe(card);
    rmSync(card, { recursive: true, force: true });
    await newJob(page).getByText('Insert a memory card').waitFor({ timeout: 30_000 });
  }, 90_000);

  it('a refused start shows the back end’s sentence unchanged and keeps every choice', async () => {
    const { page } = await start();
    const card = makeCard(work);
    const inside = join(card, 'Backup');
    mkdirSync(inside);
    await copyJob(page, card, inside);
    await newJob(page).getByLabel('Job number').fill('2411');
    await newJob(page).getByLabel('Job name').fill('Smith Wedding');
    await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);

    await startButton(page).click();
    const alert = newJob(page).locator('.new-job__error');
    await alert.waitFor();
    expect(await alert.textContent()).toBe(`${inside} is on the source card. Originals are never written back to the card.`);
    expect(await page.locator('.job-tab-wrap').count()).toBe(0);
    expect(await newJob(page).getByLabel('Job number').inputValue()).toBe('2411');
    expect(await newJob(page).getByLabel('Job name').inputValue()).toBe('Smith Wedding');
    expect(await newJob(page).locator('.destination-card__path').allTextContents()).toStrictEqual([inside]);
    expect(await newJob(page).locator('.source-tile__names .mono').textContent()).toBe(card);
  }, 90_000);
  /** Starts a copy job of `card` to `drive` from the view and answers its id, once its tab shows. */
  async function startFromView(page: Page, card: string, drive: string, name: string): Promise<string> {
    const before = await page.locator('.job-tab-wrap').count();
    await copyJob(page, card, drive);
    await newJob(page).getByLabel('Job name').fill(name);
    await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);
    await startButton(page).click();
    await expect.poll(() => page.locator('.job-tab-wrap').count(), SOON).toBe(before + 1);
    const id = await page.locator('.job-tab-wrap').nth(before).getAttribute('data-job-id');
    await page.getByRole('tab', { name: /New job/ }).click();
    return id!;
  }

  /** The job's status word as its snapshot has it. */
  async function statusOf(jobId: string): Promise<string> {
    const answer = await e2e.session.host.call('get_snapshot', { jobId });
    expect(answer.ok, JSON.stringify(answer)).toBe(true);
    return (answer as { value: { status: string } }).value.status;
  }

  async function stopJob(jobId: string): Promise<void> {
    const answer = await e2e.session.host.call('stop_job', { jobId });
    expect(answer.ok, JSON.stringify(answer)).toBe(true);
  }

  /** The slowest copy that still finishes: long enough to act while a job reads its card. */
  const SLOW = { VUSK_VEDEVE_TEST_COPY_RATE: String(32 * 1024) };

  it('a second job of a busy card asks first: "Cancel" starts nothing, "Queue job" queues it behind the running one', async () => {
    const { page, errors } = await start({ remotes: SLOW });
    const card = makeCard(work);
    const first = await startFromView(page, card, folder('SSD-A'), 'Morning');

    await copyJob(page, card, folder('T7'));
    await newJob(page).getByLabel('Job name').fill('Evening');
    await startButton(page).click();
    const dialog = page.getByRole('dialog', { name: 'This card is already being copied' });
    await dialog.waitFor();
    expect(await dialog.textContent()).toContain('“Morning” is reading it now.');
    expect(await dialog.getByRole('button').evaluateAll((buttons) => buttons.map((b) => b.textContent!.trim()))).toEqual(
      expect.arrayContaining(['Cancel', 'Stop it and start this', 'Queue job']),
    );
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await dialog.waitFor({ state: 'hidden' });
    expect(await page.locator('.job-tab-wrap').count()).toBe(1);
    expect(await newJob(page).getByLabel('Job name').inputValue()).toBe('Evening');

    await startButton(page).click();
    await dialog.getByRole('button', { name: 'Queue job' }).click();
    await expect.poll(() => page.locator('.job-tab-wrap').count(), SOON).toBe(2);
    const second = (await page.locator('.job-tab-wrap').nth(1).getAttribute('data-job-id'))!;
    expect(await statusOf(second)).toBe('queued');
    expect(await statusOf(first)).toBe('running');
    await expect.poll(() => page.locator('.job-tab-wrap').nth(1).locator('.job-tab__state').textContent(), SOON).toBe('Queued');
    await stopJob(second);
    await stopJob(first);
    expect(errors).toStrictEqual([]);
  }, 120_000);

  it('"Stop it and start this" stops the running job and starts the new one', async () => {
    const { page } = await start({ remotes: SLOW });
    const card = makeCard(work);
    const first = await startFromView(page, card, folder('SSD-A'), 'Morning');
    await copyJob(page, card, folder('T7'));
    await startButton(page).click();
    await page.getByRole('dialog', { name: 'This card is already being copied' }).getByRole('button', { name: 'Stop it and start this' }).click();
    await expect.poll(() => page.locator('.job-tab-wrap').count(), { timeout: 30_000 }).toBe(2);
    const second = (await page.locator('.job-tab-wrap').nth(1).getAttribute('data-job-id'))!;
    await expect.poll(() => statusOf(first), { timeout: 30_000 }).toBe('stopped');
    // The new job was started queued, behind the stopping one, and runs once the card is free.
    await expect.poll(() => statusOf(second), { timeout: 30_000 }).toBe('running');
    await stopJob(second);
  }, 120_000);

  it('a stopped job shows an unfinished banner once its tab is closed; "Resume" opens it again, "Discard" ends it', async () => {
    const { page } = await start({ remotes: SLOW });
    const card = makeCard(work);
    const jobId = await startFromView(page, card, folder('SSD-A'), 'Smith Wedding');
    const tab = page.locator(`.job-tab-wrap[data-job-id="${jobId}"]`);
    const banner = newJob(page).getByRole('region', { name: 'Unfinished job · Smith Wedding' });

    const stopAndClose = async () => {
      await stopJob(jobId);
      const close = tab.getByRole('button', { name: /^Close / });
      await close.waitFor({ timeout: 30_000 });
      // While the tab is open the job is in view; the banner waits for it to close.
      expect(await banner.count()).toBe(0);
      await close.click();
      await tab.waitFor({ state: 'detached' });
      await banner.waitFor();
    };

    await stopAndClose();
    expect(await banner.textContent()).toContain('EOS_DIGITAL · started');
    await banner.getByRole('button', { name: 'Resume' }).click();
    await tab.waitFor();
    await expect.poll(() => statusOf(jobId), { timeout: 30_000 }).toBe('running');

    await page.getByRole('tab', { name: /New job/ }).click();
    await stopAndClose();
    await banner.getByRole('button', { name: 'Discard' }).click();
    const confirm = page.getByRole('dialog', { name: 'Discard this unfinished job?' });
    await confirm.getByRole('button', { name: 'Discard job' }).click();
    await banner.waitFor({ state: 'detached' });
    const history = (await e2e.session.host.call('job_history')) as { ok: true; value: Array<{ id: string; status: string }> };
    expect(history.value.find((job) => job.id === jobId)?.status).toBe('discarded');
  }, 150_000);

  it('"New gallery…" offers the job number and name, creates the gallery and chooses it', async () => {
    const created = { method: 'POST', path: '/api/publish/galleries', json: { id: 'g-new', title: '2411 Smith Wedding', photoCount: 0 } };
    const { page, fake, routes } = await start({ manage: true, routes: [created] });
    // Once created, the service lists the new gallery beside the old one, as the real one does.
    await routes([
      created,
      {
        method: 'GET',
        path: '/api/publish/galleries',
        json: { galleries: [{ id: 'g1', title: 'Wedding', photoCount: 12 }, { id: 'g-new', title: '2411 Smith Wedding', photoCount: 0 }] },
      },
    ]);
    await newJob(page).getByLabel('Job number').fill('2411');
    await newJob(page).getByLabel('Job name').fill('Smith Wedding');
    const publish = newJob(page).getByRole('region', { name: 'Publish to VuskFolio' });
    await publish.getByRole('button', { name: /Choose a gallery|Wedding/ }).first().click();
    await page.getByRole('button', { name: 'New gallery…' }).click();
    const name = page.getByRole('dialog').getByRole('textbox').first();
    expect(await name.inputValue()).toBe('2411 Smith Wedding');
    await page.getByRole('dialog').getByRole('button', { name: 'Create' }).click();
    await expect.poll(() => newJob(page).locator('.pipeline').textContent(), SOON).toContain('2411 Smith Wedding · previews');
    const posts = await fake.requests('POST', '/api/publish/galleries');
    expect(posts).toHaveLength(1);
  }, 90_000);

  it('with no cloud drive connected, "Add destination" points to Settings', async () => {
    const { page } = await start();
    // With no connection made, the back end lists the three drives, none connected; this build can connect Dropbox only.
    const listed = (await e2e.session.host.call('cloud_connections')) as { ok: true; value: Array<Record<string, unknown>> };
    expect(listed.ok).toBe(true);
    expect(listed.value.map((view) => [view.provider, view.available, view.connected, view.account, view.connectedAt])).toStrictEqual([
      ['dropbox', true, false, null, null],
      ['box', false, false, null, null],
      ['googleDrive', false, false, null, null],
    ]);
    await newJob(page).getByRole('button', { name: 'Add destination' }).click();
    const menu = newJob(page).getByRole('menu', { name: 'Add a backup destination' });
    await menu.getByText(/^Connect Dropbox, Google Drive or Box in Settings/).waitFor();
    expect(await menu.getByRole('menuitem').count()).toBe(1);
    await menu.getByRole('menuitem', { name: /Drive or folder/ }).waitFor();
  }, 60_000);

  /** A generated card of real JPEGs; `shots` gives each file's path and its capture time ("YYYY:MM:DD HH:MM:SS"). */
  function datedCard(name: string, shots: [string, string][]): string {
    const card = join(work, name);
    const base = join(work, `${name}-base.jpg`);
    execFileSync('vips', ['black', base, '64', '48', '--bands', '3']);
    for (const [rel, when] of shots) {
      mkdirSync(join(card, rel, '..'), { recursive: true });
      execFileSync('vips', ['linear', base, join(card, rel), '1', String(rel.length * 7)]);
      execFileSync('exiftool', ['-q', '-q', '-overwrite_original', `-DateTimeOriginal=${when}`, '-Make=Canon', '-Model=Canon EOS R5', join(card, rel)]);
    }
    return card;
  }

  const SHOOT_A = ['DCIM/100CANON/IMG_0001.JPG', 'DCIM/100CANON/IMG_0002.JPG', 'DCIM/100CANON/IMG_0003.JPG'];
  const SHOOT_B = ['DCIM/100CANON/IMG_0004.JPG', 'DCIM/100CANON/IMG_0005.JPG'];
  const twoShoots = () =>
    datedCard('SHOOTS', [
      [SHOOT_A[0], '2026:10:28 09:00:00'],
      [SHOOT_A[1], '2026:10:28 09:10:00'],
      [SHOOT_A[2], '2026:10:28 09:20:00'],
      [SHOOT_B[0], '2026:10:28 15:20:00'],
      [SHOOT_B[1], '2026:10:28 15:30:00'],
    ]);

  it('two shoots six hours apart: the events dialog opens by itself, and the job copies only the ticked shoot', async () => {
    const { page, errors } = await start();
    const card = twoShoots();
    const drive = folder('SSD-A');
    await chooseFolder(page, card);
    const dialog = page.getByRole('dialog', { name: '2 events on this card' });
    await dialog.waitFor(SOON);
    await dialog.getByRole('checkbox').nth(1).uncheck();
    await dialog.getByRole('button', { name: 'Use these' }).click();
    await dialog.waitFor({ state: 'detached' });
    await expect.poll(() => facts(page).textContent(), SOON).toContain('3 of 5 files');

    // A longer break makes one event of both shoots.
    await newJob(page).getByRole('button', { name: 'Choose', exact: true }).click();
    await page.getByRole('button', { name: 'New event after a break of' }).click();
    await page.getByRole('option', { name: '12 hours' }).click();
    await page.getByRole('dialog', { name: 'Capture date' }).waitFor(SOON);
    await page.getByRole('dialog', { name: 'Capture date' }).getByRole('button', { name: 'Cancel' }).click();
    await expect.poll(() => facts(page).textContent(), SOON).toMatch(/^5 files/);
    await newJob(page).getByRole('button', { name: 'Refine', exact: true }).click();
    await page.getByRole('button', { name: 'New event after a break of' }).click();
    await page.getByRole('option', { name: '3 hours' }).click();
    const again = page.getByRole('dialog', { name: '2 events on this card' });
    await again.waitFor(SOON);
    await again.getByRole('checkbox').nth(1).uncheck();
    await again.getByRole('button', { name: 'Use these' }).click();
    await expect.poll(() => facts(page).textContent(), SOON).toContain('3 of 5 files');

    await copyMode(page);
    await addDrive(page, drive);
    await newJob(page).getByLabel('Job name').fill('Shoots');
    await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);
    await startButton(page).click();
    const tab = page.locator('.job-tab-wrap').first();
    await tab.waitFor();
    await expect.poll(() => tab.textContent(), { timeout: 60_000 }).toContain('Done');
    expect(filesUnder(join(drive, 'Shoots'))).toStrictEqual(SHOOT_A);
    expect(errors).toStrictEqual([]);
  }, 120_000);

  it('the event cards show the photos’ thumbnails through the asset route', async () => {
    const { page, host, errors } = await start();
    const card = twoShoots();
    await chooseFolder(page, card);
    const dialog = page.getByRole('dialog', { name: '2 events on this card' });
    await dialog.waitFor(SOON);
    const thumbs = dialog.locator('.source-thumb img');
    // How many samples an event shows is the back end's choice: at least one picture per event.
    await expect.poll(() => thumbs.count(), SOON).toBeGreaterThanOrEqual(2);
    expect(await dialog.textContent()).not.toMatch(UNBUILT);

    // What the view shows is the command's answer: a cached JPEG in the previews cache, served
    // byte for byte through the asset route, and not enlarged beyond the 64 x 48 photo.
    const answer = await host.call('source_thumb', { source: card, relPath: SHOOT_A[0] });
    if (!answer.ok) throw new Error(`source_thumb: ${answer.error}`);
    const thumbPath = answer.value as string;
    expect(thumbPath).toMatch(/\/com\.vuskfolio\.vedeve\/previews\/source-thumbs\/[0-9a-f]{16}\.jpg$/);
    const sources = await thumbs.evaluateAll((imgs) => imgs.map((img) => img.getAttribute('src') ?? ''));
    for (const src of sources) expect(src).toMatch(/^\/__asset\/.*\/previews\/source-thumbs\/[0-9a-f]{16}\.jpg$/);
    expect(sources).toContain(`/__asset${thumbPath}`);
    const served = await host.request(`/__asset${thumbPath}`);
    expect(served.status).toBe(200);
    expect(Buffer.from(await served.arrayBuffer()).equals(readFileSync(thumbPath))).toBe(true);
    const sizes = () =>
      thumbs.evaluateAll((imgs) => imgs.map((img) => `${(img as HTMLImageElement).naturalWidth}x${(img as HTMLImageElement).naturalHeight}`));
    await expect.poll(async () => (await sizes()).every((size) => size === '64x48'), SOON).toBe(true);
    expect(errors).toStrictEqual([]);
  }, 120_000);

  it('"Text + sequence" names each RAW+JPEG pair "Smith_0001" and on in shooting order; a bad template keeps the start off', async () => {
    const { page, errors } = await start();
    const card = datedCard('PAIRS', [
      ['DCIM/100CANON/IMG_0009.JPG', '2026:10:28 09:00:00'],
      ['DCIM/100CANON/IMG_0003.JPG', '2026:10:28 09:05:00'],
      ['DCIM/100CANON/IMG_0005.JPG', '2026:10:28 09:10:00'],
    ]);
    // The RAW halves: same stems, their own bytes.
    for (const stem of ['IMG_0009', 'IMG_0003', 'IMG_0005']) writeFileSync(join(card, 'DCIM/100CANON', `${stem}.CR3`), Buffer.alloc(4096, stem));
    const drive = folder('SSD-A');
    await copyJob(page, card, drive);
    await newJob(page).getByLabel('Job name').fill('Smith');
    const dialog = page.getByRole('dialog', { name: /events on this card/ });
    if (await dialog.count()) await dialog.getByRole('button', { name: 'Cancel' }).click();

    await newJob(page).getByRole('button', { name: 'Rename files' }).click();
    await page.getByRole('option', { name: 'Custom…' }).click();
    for (let n = 0; n < 5; n += 1) await newJob(page).getByRole('button', { name: /, 1 of \d\./ }).press('Delete');
    await newJob(page).getByText('Add at least one name part.').waitFor();
    expect(await newJob(page).locator('.new-job__status').textContent()).toBe('Fix the file name template');
    expect(await startButton(page).isEnabled()).toBe(false);

    await newJob(page).getByRole('button', { name: 'Rename files' }).click();
    await page.getByRole('option', { name: 'Text + sequence' }).click();
    await newJob(page).getByText('IMG_1234.CR3 → Smith_0001.CR3').waitFor();
    await expect.poll(() => startButton(page).isEnabled(), SOON).toBe(true);
    await startButton(page).click();
    const tab = page.locator('.job-tab-wrap').first();
    await tab.waitFor();
    await expect.poll(() => tab.textContent(), { timeout: 60_000 }).toContain('Done');
    const names = filesUnder(join(drive, 'Smith')).map((path) => path.split('/').pop());
    expect(names.sort()).toStrictEqual(['Smith_0001.CR3', 'Smith_0001.JPG', 'Smith_0002.CR3', 'Smith_0002.JPG', 'Smith_0003.CR3', 'Smith_0003.JPG']);
    // Shooting order: IMG_0009 was taken first.
    const first = filesUnder(join(drive, 'Smith')).find((path) => path.endsWith('Smith_0001.CR3'))!;
    expect(xxh128(join(drive, 'Smith', first))).toBe(xxh128(join(card, 'DCIM/100CANON/IMG_0009.CR3')));
    expect(errors).toStrictEqual([]);
  }, 120_000);
  describe('publishing on a plan without RAW', () => {
    const NO_RAW = { id: 'free', name: 'Free', raw: false, video: false };
    const status = (page: Page) => newJob(page).locator('.new-job__status');
    const toPublish = (page: Page) => newJob(page).getByRole('group', { name: 'Photos to publish' });

    async function publishJob(page: Page, card: string, drive: string): Promise<void> {
      await chooseFolder(page, card);
      await addDrive(page, drive);
      await newJob(page).getByRole('button', { name: 'Choose a gallery' }).click();
      await newJob(page).getByRole('option', { name: /^Wedding/ }).click();
    }

    it('with the speed test unreachable it reads offline; a long edge of 5000 is refused at the start and every choice stays', async () => {
      const { page, errors } = await start({ plan: NO_RAW, capabilities: ['originals_archive'] });
      const card = makeCard(work);
      const drive = folder('SSD-A');
      await publishJob(page, card, drive);
      await expect.poll(() => status(page).textContent(), SOON).toBe('Offline · uploads start when connected');
      await expect.poll(() => toPublish(page).textContent(), SOON).toContain('offline · starts when connected');
      expect(await newJob(page).getByRole('group', { name: 'Upload RAW originals' }).textContent()).toContain('RAW originals need a VuskFolio plan with RAW.');

      await newJob(page).getByRole('button', { name: 'Edit' }).click();
      await newJob(page).getByLabel('Long edge (px)').fill('5000');
      await newJob(page).getByRole('switch', { name: /Approve before upload/ }).check();
      await startButton(page).click();
      await expect.poll(() => newJob(page).getByRole('alert').textContent(), SOON).toBe('Preview size must be 512–4096 px and quality 50–95');
      expect(await newJob(page).getByLabel('Long edge (px)').inputValue()).toBe('5000');
      expect(await newJob(page).getByRole('switch', { name: /Approve before upload/ }).isChecked()).toBe(true);
      expect(await newJob(page).locator('.destination-card__path').allTextContents()).toStrictEqual([drive]);
      expect(await newJob(page).locator('.pipeline').textContent()).toContain('Wedding · previews');
      expect(errors).toStrictEqual([]);
    }, 90_000);

    it('with the speed test reachable the photos to publish read their upload time at the measured rate', async () => {
      const speed = await new FakeService(['speedtest'], []).start();
      try {
        const { page, errors } = await start({ plan: NO_RAW, remotes: { VUSK_VEDEVE_SPEEDTEST_URL: speed.base } });
        const card = makeCard(work);
        await publishJob(page, card, folder('SSD-A'));
        await expect.poll(() => toPublish(page).textContent(), { timeout: 30_000 }).toMatch(/(under a minute|≈ [\d ]+(h|min).*) at \d+ Mbps/);
        // Six RAW+JPEG pairs publish their JPEGs; the plan holds no RAW-only photo here.
        expect(await toPublish(page).locator('.stat-row__value').textContent()).toBe('6');
        await expect.poll(() => status(page).textContent(), { timeout: 30_000 }).toMatch(/^Ready in (about |under a minute)/);
        expect(errors).toStrictEqual([]);
      } finally {
        await speed.stop();
      }
    }, 90_000);
  });
});
