import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBackend } from '../backend/fake';
import type { GalleryShare } from '../backend/types';
import { SharePanel } from './SharePanel';

const link: GalleryShare = {
  status: 'link',
  url: 'https://folio.example.invalid/g/abc',
  passwordProtected: true,
  expiresAt: '2031-03-04T12:00:00Z',
  studioUrl: 'http://127.0.0.1:9/studio/galleries/g1/share',
};

async function open(fake: FakeBackend) {
  render(<SharePanel backend={fake.api} galleryId="g1" />);
  fireEvent.click(screen.getByRole('button', { name: 'Share link' }));
  await act(async () => {});
  return screen.getByRole('dialog', { name: 'Gallery share link' });
}

function stubClipboard(writeText: (text: string) => Promise<void>) {
  Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the share panel', () => {
  it('a protected link with an expiry: the field, the meta line and "Copy link" focused', async () => {
    const panel = await open(new FakeBackend().answer('gallery_share', link));
    expect(within(panel).getByText('Client link')).toBeTruthy();
    const field = within(panel).getByRole('textbox', { name: 'Client link' }) as HTMLInputElement;
    expect([field.value, field.readOnly]).toStrictEqual([link.url, true]);
    expect(panel.querySelector('.share-panel__meta')!.textContent).toMatch(/^ Password protectedExpires .*2031$/);
    expect(document.activeElement).toBe(within(panel).getByRole('button', { name: 'Copy link' }));
  });

  it('without an expiry says so; "Link settings" opens the settings page the answer names, and only then', async () => {
    const fake = new FakeBackend().answer('gallery_share', { ...link, passwordProtected: false, expiresAt: null }).answer('open_studio_page', null);
    const panel = await open(fake);
    expect(panel.querySelector('.share-panel__meta')!.textContent).toBe('No expiry date');
    await act(async () => within(panel).getByRole('button', { name: 'Link settings' }).click());
    expect(fake.callsOf('open_studio_page')).toStrictEqual([{ cmd: 'open_studio_page', args: { url: link.studioUrl } }]);
    fake.answer('gallery_share', { ...link, studioUrl: undefined });
    fireEvent.click(screen.getByRole('button', { name: 'Share link' }));
    fireEvent.click(screen.getByRole('button', { name: 'Share link' }));
    await act(async () => {});
    expect(within(screen.getByRole('dialog')).queryByRole('button', { name: 'Link settings' })).toBeNull();
  });

  it('"Copy link" writes the link and reads "Copied" for 1500 ms; a refused clipboard is the error view', async () => {
    const written: string[] = [];
    stubClipboard(async (text) => {
      written.push(text);
    });
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const panel = await open(new FakeBackend().answer('gallery_share', link));
    await act(async () => within(panel).getByRole('button', { name: 'Copy link' }).click());
    expect(written).toStrictEqual([link.url]);
    expect(within(panel).getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1499));
    expect(within(panel).getByRole('button', { name: 'Copied' })).toBeTruthy();
    await act(async () => vi.advanceTimersByTime(1));
    expect(within(panel).getByRole('button', { name: 'Copy link' })).toBeTruthy();
    stubClipboard(() => Promise.reject(new Error('denied')));
    await act(async () => within(panel).getByRole('button', { name: 'Copy link' }).click());
    expect(within(panel).getByText('Could not read the share link')).toBeTruthy();
    expect(within(panel).getByText('Could not copy the link. Select it and copy it instead.')).toBeTruthy();
  });

  it('sharing off offers "Turn on sharing" through the studio page', async () => {
    const fake = new FakeBackend().answer('gallery_share', { status: 'off', studioUrl: link.studioUrl }).answer('open_studio_page', null);
    const panel = await open(fake);
    expect(within(panel).getByText('Sharing is off for this gallery')).toBeTruthy();
    expect(within(panel).getByText('Turn on sharing in VuskFolio to get a link for your client.')).toBeTruthy();
    await act(async () => within(panel).getByRole('button', { name: 'Turn on sharing' }).click());
    expect(fake.callsOf('open_studio_page')).toStrictEqual([{ cmd: 'open_studio_page', args: { url: link.studioUrl } }]);
  });

  it('a sign-in without the share permission asks to reconnect', async () => {
    const panel = await open(new FakeBackend().answer('gallery_share', { status: 'missingScope' }));
    expect(within(panel).getByText('Reconnect to enable share links')).toBeTruthy();
    expect(within(panel).getAllByRole('button').map((b) => b.textContent)).toStrictEqual(['Open in VuskFolio']);
  });

  it('a failure shows the error view; "Try again" reads again; opening failures become the error', async () => {
    const fake = new FakeBackend().fail('gallery_share', 'VuskFolio is busy. Try again in a moment.');
    const panel = await open(fake);
    expect(within(panel).getByText('Could not read the share link')).toBeTruthy();
    expect(within(panel).getByText('VuskFolio is busy. Try again in a moment.')).toBeTruthy();
    fake.answer('gallery_share', link).fail('open_gallery', 'Not connected');
    await act(async () => within(panel).getByRole('button', { name: 'Try again' }).click());
    expect(within(panel).getByRole('textbox', { name: 'Client link' })).toBeTruthy();
    await act(async () => within(panel).getByRole('button', { name: 'Open in VuskFolio' }).click());
    expect(within(panel).getByText('Not connected')).toBeTruthy();
    expect(fake.callsOf('gallery_share')).toHaveLength(2);
  });

  it('each opening reads again and shows nothing of the last one meanwhile; Escape and outside presses close', async () => {
    let answer!: (share: GalleryShare) => void;
    const fake = new FakeBackend().answer('gallery_share', link);
    const panel = await open(fake);
    fireEvent.keyDown(document, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fake.answer('gallery_share', () => new Promise<GalleryShare>((resolve) => (answer = resolve)));
    fireEvent.click(screen.getByRole('button', { name: 'Share link' }));
    const again = screen.getByRole('dialog', { name: 'Gallery share link' });
    expect(again.textContent).toBe('Reading the link from VuskFolio…');
    fireEvent.pointerDown(document.body);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => answer({ status: 'missingScope' }));
    expect(fake.callsOf('gallery_share')).toHaveLength(2);
    expect(panel.isConnected).toBe(false);
  });
});
