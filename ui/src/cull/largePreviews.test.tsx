import { act, render } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { FakeBackend } from '../backend/fake';
import { deferred } from '../test/deferred';
import { LargePreviewCache, useDecodedImage, wantedEdge } from './largePreviews';
import type { ShownImage } from './largePreviews';

const photo = (id: number, rotate = 0) => ({ id, rotate });
const previewCalls = (fake: FakeBackend) => fake.callsOf('cull_large_preview').map((c) => [c.args.fileId, c.args.edge]);

describe('LargePreviewCache', () => {
  it('two wants of one key make one call; the answer is kept and answers at once later', async () => {
    const fake = new FakeBackend();
    const answer = deferred<string>();
    fake.answer('cull_large_preview', () => answer.promise);
    const cache = new LargePreviewCache(fake.api);
    const first = cache.get('j', photo(7));
    const second = cache.get('j', photo(7));
    expect(previewCalls(fake)).toStrictEqual([[7, 2560]]);
    answer.resolve('/cache/large/7_2560_r0.jpg');
    expect(await first).toBe('/cache/large/7_2560_r0.jpg');
    expect(await second).toBe('/cache/large/7_2560_r0.jpg');
    expect(await cache.get('j', photo(7))).toBe('/cache/large/7_2560_r0.jpg');
    expect(cache.known('j', photo(7))).toBe('/cache/large/7_2560_r0.jpg');
    expect(previewCalls(fake)).toHaveLength(1);
    // Another edge is another key.
    fake.answer('cull_large_preview', () => '/cache/large/7_1280_r0.jpg');
    expect(await cache.get('j', photo(7), 1280)).toBe('/cache/large/7_1280_r0.jpg');
    expect(previewCalls(fake)).toStrictEqual([[7, 2560], [7, 1280]]);
  });

  it('a failed call stores nothing and is asked again at the next want', async () => {
    const fake = new FakeBackend().fail('cull_large_preview', "This isn't available in this build yet.");
    const cache = new LargePreviewCache(fake.api);
    expect(await cache.get('j', photo(3))).toBeNull();
    expect(cache.known('j', photo(3))).toBeNull();
    fake.answer('cull_large_preview', () => '/p/3_2560_r0.jpg');
    expect(await cache.get('j', photo(3))).toBe('/p/3_2560_r0.jpg');
    expect(previewCalls(fake)).toHaveLength(2);
  });

  it('a photo turned once and back uses r = 1, then r = 0 from the cache', async () => {
    const fake = new FakeBackend().answer('cull_large_preview', ({ fileId }: Record<string, unknown>) => `/p/${fileId}_2560_r${turns}.jpg`);
    let turns = 0;
    const cache = new LargePreviewCache(fake.api);
    expect(await cache.get('j', photo(5, 0))).toBe('/p/5_2560_r0.jpg');
    turns = 1;
    expect(await cache.get('j', photo(5, 1))).toBe('/p/5_2560_r1.jpg');
    turns = 0;
    expect(await cache.get('j', photo(5, 4))).toBe('/p/5_2560_r0.jpg');
    expect(previewCalls(fake)).toHaveLength(2);
  });

  it('an answer rendered with other quarter turns than the key is neither kept nor shown; the next want asks again', async () => {
    // The turn was still on its way: the back end rendered with the new turns, the page still has 0.
    const fake = new FakeBackend().answer('cull_large_preview', () => '/p/5_2560_r1.jpg');
    const cache = new LargePreviewCache(fake.api);
    expect(await cache.get('j', photo(5, 0))).toBeNull();
    expect(cache.known('j', photo(5, 0))).toBeNull();
    fake.answer('cull_large_preview', () => '/p/5_2560_r0.jpg');
    expect(await cache.get('j', photo(5, 0))).toBe('/p/5_2560_r0.jpg');
    expect(previewCalls(fake)).toHaveLength(2);
  });

  it('prefetch asks without waiting, nothing for no photo', () => {
    const fake = new FakeBackend().answer('cull_large_preview', () => new Promise(() => {}));
    const cache = new LargePreviewCache(fake.api);
    cache.prefetch('j', null);
    cache.prefetch('j', photo(2));
    cache.prefetch('j', photo(2));
    expect(previewCalls(fake)).toStrictEqual([[2, 2560]]);
  });
});

describe('wanted edge', () => {
  it.each([
    [300, 2, 1280],
    [700, 2, 2560],
    [250, 2, null],
    [280, 2, null],
    [640, 2, 1280],
    [560, 1, null],
    [561, 1, 1280],
    [1281, 1, 2560],
  ])('a box %i px long at pixel ratio %i wants %s', (side, ratio, edge) => {
    expect(wantedEdge(side, ratio)).toBe(edge);
  });
});

// ----- DecodedImage with a controllable decode -----

const decodes = new Map<string, Array<ReturnType<typeof deferred<void>>>>();
const originalDecode = HTMLImageElement.prototype.decode;
function controlDecodes() {
  HTMLImageElement.prototype.decode = function decode(this: HTMLImageElement) {
    const next = deferred<void>();
    const list = decodes.get(this.src) ?? [];
    list.push(next);
    decodes.set(this.src, list);
    return next.promise;
  };
}
afterEach(() => {
  HTMLImageElement.prototype.decode = originalDecode;
  decodes.clear();
});
const finish = async (url: string, ok: boolean) => {
  const pending = decodes.get(url)?.shift();
  if (!pending) throw new Error(`no decode of ${url}`);
  await act(async () => {
    if (ok) pending.resolve();
    else pending.reject(new Error('damaged'));
  });
};

function Probe({ url, subject, rotation = 0, onShown }: { url: string | null; subject: number | null; rotation?: number; onShown: (shown: ShownImage | null) => void }) {
  onShown(useDecodedImage(url, rotation, `photo ${subject}`, subject));
  return null;
}

describe('DecodedImage', () => {
  const a = 'asset://localhost/a.jpg';
  const b = 'asset://localhost/b.jpg';
  const c = 'asset://localhost/c.jpg';

  it('keeps the previous image until the next has decoded; an older decode finishing later never shows', async () => {
    controlDecodes();
    let shown: ShownImage | null = null;
    const view = render(<Probe url={a} subject={1} onShown={(s) => (shown = s)} />);
    expect(shown!.url).toBe(a);
    view.rerender(<Probe url={b} subject={2} onShown={(s) => (shown = s)} />);
    expect(shown!.url).toBe(a);
    view.rerender(<Probe url={c} subject={3} onShown={(s) => (shown = s)} />);
    await finish(c, true);
    expect(shown!.url).toBe(c);
    await finish(b, true);
    expect(shown!.url).toBe(c);
    // No url shows none at once; the same url and rotation again changes nothing.
    view.rerender(<Probe url={null} subject={null} onShown={(s) => (shown = s)} />);
    expect(shown).toBeNull();
  });

  it('a failed decode of the same photo keeps its image; of another photo shows the placeholder, never the previous photo', async () => {
    controlDecodes();
    let shown: ShownImage | null = null;
    const view = render(<Probe url={a} subject={1} onShown={(s) => (shown = s)} />);
    // The same photo's sharp preview fails: its thumbnail stays.
    view.rerender(<Probe url={b} subject={1} onShown={(s) => (shown = s)} />);
    await finish(b, false);
    expect(shown).toMatchObject({ url: a, subject: 1 });
    // The next photo's thumbnail is damaged: no image of photo 1 may stand for photo 2.
    view.rerender(<Probe url={c} subject={2} onShown={(s) => (shown = s)} />);
    await finish(c, false);
    expect(shown).toBeNull();
  });

  it('a change of rotation alone decodes again and then shows turned', async () => {
    controlDecodes();
    let shown: ShownImage | null = null;
    const view = render(<Probe url={a} subject={1} onShown={(s) => (shown = s)} />);
    view.rerender(<Probe url={a} subject={1} rotation={90} onShown={(s) => (shown = s)} />);
    expect(shown!.rotation).toBe(0);
    await finish(a, true);
    expect(shown!.rotation).toBe(90);
  });
});
