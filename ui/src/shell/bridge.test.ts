import { describe, expect, it } from 'vitest';
import { createLoopbackIpc, createShell, createWebkitIpc } from './bridge';

/** A scripted EventSource: opens on demand and delivers named messages. */
class FakeEventSource extends EventTarget {
  static readonly CONNECTING = 0;
  static readonly OPEN = 1;
  static readonly CLOSED = 2;
  static last: FakeEventSource | null = null;
  readyState = FakeEventSource.CONNECTING;
  constructor(readonly url: string) {
    super();
    FakeEventSource.last = this;
  }
  open() {
    this.readyState = FakeEventSource.OPEN;
    this.dispatchEvent(new Event('open'));
  }
  fail() {
    this.readyState = FakeEventSource.CLOSED;
    this.dispatchEvent(new Event('error'));
  }
  send(name: string, data: string) {
    this.dispatchEvent(new MessageEvent(name, { data }));
  }
  close() {}
}

function loopback(reply: (body: unknown) => Response) {
  const sent: Array<{ url: string; body: unknown }> = [];
  const fetchFn = (async (url: string, init: RequestInit) => {
    const body = JSON.parse(String(init.body));
    sent.push({ url, body });
    return reply(body);
  }) as unknown as typeof fetch;
  const ipc = createLoopbackIpc({ fetch: fetchFn, EventSource: FakeEventSource as unknown as typeof EventSource });
  return { ipc, sent };
}

describe('loopback transport', () => {
  it('posts the command envelope and settles by the answer', async () => {
    const { ipc, sent } = loopback((body) => {
      const { cmd } = body as { cmd: string };
      return new Response(
        JSON.stringify(cmd === 'is_folder' ? { ok: true, value: true } : { ok: false, error: `command ${cmd} not found` }),
      );
    });
    await expect(ipc.invoke('is_folder', { path: '/tmp' })).resolves.toBe(true);
    await expect(ipc.invoke('nope', {})).rejects.toBe('command nope not found');
    expect(sent[0]).toStrictEqual({ url: '/__ipc/invoke', body: { cmd: 'is_folder', args: { path: '/tmp' } } });
  });

  it('rejects a refused request with a readable text', async () => {
    const { ipc } = loopback(() => new Response('', { status: 401 }));
    await expect(ipc.invoke('get_account', {})).rejects.toBe('The desktop shell refused the call (HTTP 401).');
  });

  it('subscribes once the stream is open and stops delivering after unlisten', async () => {
    const { ipc } = loopback(() => new Response('{}'));
    const seen: unknown[] = [];
    const pending = ipc.listen('job-progress', (payload) => seen.push(payload));
    const stream = FakeEventSource.last!;
    expect(stream.url).toBe('/__ipc/events');
    stream.open();
    const stop = await pending;
    stream.send('job-progress', '{"jobId":"a","note":"\\u2028</script>"}');
    stop();
    stream.send('job-progress', '{"jobId":"b"}');
    expect(seen).toStrictEqual([{ jobId: 'a', note: '\u2028</script>' }]);
  });

  it('rejects a subscription when the stream cannot open', async () => {
    const { ipc } = loopback(() => new Response('{}'));
    const pending = ipc.listen('cards-changed', () => {});
    FakeEventSource.last!.fail();
    await expect(pending).rejects.toBe('The event stream of the desktop shell is unavailable.');
  });
});

describe('window transport', () => {
  it('sends JSON envelopes, reads replies and takes events as JSON text', async () => {
    const messages: string[] = [];
    const ipc = createWebkitIpc({
      postMessage: async (message) => {
        messages.push(message);
        return JSON.stringify({ ok: false, error: 'invalid args `path` for command `is_folder`: missing field `path`' });
      },
    });
    await expect(ipc.invoke('is_folder', {})).rejects.toBe(
      'invalid args `path` for command `is_folder`: missing field `path`',
    );
    expect(JSON.parse(messages[0])).toStrictEqual({ cmd: 'is_folder', args: {} });

    const seen: unknown[] = [];
    await ipc.listen('update-status', (payload) => seen.push(payload));
    ipc.emit('update-status', '{"state":"idle"}');
    ipc.emit('job-progress', '{"jobId":"x"}');
    expect(seen).toStrictEqual([{ state: 'idle' }]);
  });

  it('addresses local files through the asset protocol, the test host through /__asset', () => {
    const webkit = createShell(createWebkitIpc({ postMessage: async () => '{}' }));
    const loop = createShell(loopback(() => new Response('{}')).ipc);
    expect(webkit.core.convertFileSrc('/home/a b/previews/1.jpg')).toBe('asset://localhost/home/a%20b/previews/1.jpg');
    expect(loop.core.convertFileSrc('/home/a b/previews/1.jpg')).toBe('/__asset/home/a%20b/previews/1.jpg');
  });
});
