// The two transports of the command bridge and the public page API built on top of them.
// Written once for both hosts: the window (WebKit message handler with reply, events delivered by
// a call of `emit`) and the loopback test host (fetch and EventSource with the session cookie).

import { DRAG_DROP_EVENT, dragDropEvent } from './types';
import type { UnlistenFn, VuskIpc, VuskShell } from './types';

type Handler = (payload: unknown) => void;

/** Handlers by event name; delivery order is subscription order. */
class Listeners {
  private readonly byEvent = new Map<string, Set<Handler>>();

  add(event: string, handler: Handler): UnlistenFn {
    let set = this.byEvent.get(event);
    if (!set) {
      set = new Set();
      this.byEvent.set(event, set);
    }
    // Wrap so that one handler subscribed twice gets two independent subscriptions.
    const entry: Handler = (payload) => handler(payload);
    set.add(entry);
    return () => {
      set.delete(entry);
    };
  }

  has(event: string): boolean {
    return (this.byEvent.get(event)?.size ?? 0) > 0;
  }

  deliver(event: string, payload: unknown): void {
    for (const handler of [...(this.byEvent.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (err) {
        console.error(`event handler for ${event} failed:`, err);
      }
    }
  }
}

/** Reads the reply envelope {ok, value} / {ok, error} of one command. */
function settle(reply: unknown): unknown {
  const envelope = typeof reply === 'string' ? (JSON.parse(reply) as unknown) : reply;
  if (envelope && typeof envelope === 'object' && 'ok' in envelope) {
    const e = envelope as { ok: boolean; value?: unknown; error?: unknown };
    if (e.ok) return e.value ?? null;
    throw typeof e.error === 'string' ? e.error : JSON.stringify(e.error);
  }
  throw 'The desktop shell sent an unreadable answer.';
}

function parsePayload(event: string, json: string): unknown {
  try {
    return JSON.parse(json);
  } catch {
    console.error(`event ${event}: payload is not JSON`);
    return undefined;
  }
}

export interface WebkitHandler {
  postMessage(message: string): Promise<unknown>;
}

/** The window's transport: one message handler with reply; the window calls `emit` for events. */
export function createWebkitIpc(handler: WebkitHandler): VuskIpc {
  const listeners = new Listeners();
  return {
    transport: 'webkit',
    async invoke(cmd, args) {
      const reply = await handler.postMessage(JSON.stringify({ cmd, args }));
      return settle(reply);
    },
    async listen(event, handler) {
      return listeners.add(event, handler);
    },
    emit(event, payloadJson) {
      listeners.deliver(event, parsePayload(event, payloadJson));
    },
  };
}

export interface LoopbackDeps {
  fetch: typeof fetch;
  EventSource: typeof EventSource;
}

/** The test host's transport: POST /__ipc/invoke and one server-sent event stream. */
export function createLoopbackIpc(deps: LoopbackDeps): VuskIpc {
  const listeners = new Listeners();
  let stream: EventSource | null = null;
  let opened: Promise<void> | null = null;
  const attached = new Set<string>();

  const openStream = (): Promise<void> => {
    if (opened) return opened;
    const source = new deps.EventSource('/__ipc/events', { withCredentials: true });
    stream = source;
    opened = new Promise<void>((resolve, reject) => {
      source.addEventListener('open', () => resolve(), { once: true });
      source.addEventListener(
        'error',
        () => {
          if (source.readyState === deps.EventSource.CLOSED) {
            opened = null;
            stream = null;
            attached.clear();
            reject('The event stream of the desktop shell is unavailable.');
          }
        },
        { once: true },
      );
    });
    return opened;
  };

  const ipc: VuskIpc = {
    transport: 'loopback',
    async invoke(cmd, args) {
      let response: Response;
      try {
        response = await deps.fetch('/__ipc/invoke', {
          method: 'POST',
          credentials: 'same-origin',
          headers: { 'Content-Type': 'application/json' },
          body: JSON.stringify({ cmd, args }),
        });
      } catch (err) {
        throw `Could not reach the desktop shell: ${err instanceof Error ? err.message : String(err)}`;
      }
      if (!response.ok) throw `The desktop shell refused the call (HTTP ${response.status}).`;
      return settle(await response.text());
    },
    async listen(event, handler) {
      const unlisten = listeners.add(event, handler);
      try {
        await openStream();
      } catch (err) {
        unlisten();
        throw err;
      }
      if (!attached.has(event) && stream) {
        attached.add(event);
        stream.addEventListener(event, (message) => {
          ipc.emit(event, (message as MessageEvent<string>).data);
        });
      }
      return unlisten;
    },
    emit(event, payloadJson) {
      if (listeners.has(event)) listeners.deliver(event, parsePayload(event, payloadJson));
    },
  };
  return ipc;
}

function encodePath(path: string): string {
  return path
    .split('/')
    .map((part) => encodeURIComponent(part))
    .join('/');
}

/** The public page API over one transport. */
export function createShell(ipc: VuskIpc): VuskShell {
  const invoke = (cmd: string, args: Record<string, unknown> = {}) => ipc.invoke(cmd, args);
  return {
    core: {
      invoke,
      convertFileSrc(path) {
        const absolute = path.startsWith('/') ? path : `/${path}`;
        return ipc.transport === 'webkit'
          ? `asset://localhost${encodePath(absolute)}`
          : `/__asset${encodePath(absolute)}`;
      },
    },
    event: {
      listen: (event, handler) => ipc.listen(event, handler),
    },
    dialog: {
      open: async (options) => (await invoke('plugin:dialog|open', { options })) as string | string[] | null,
    },
    opener: {
      revealItemInDir: async (path) => {
        await invoke('plugin:opener|reveal_item_in_dir', { path });
      },
    },
    webview: {
      onDragDropEvent: (handler) => ipc.listen(DRAG_DROP_EVENT, (payload) => handler(dragDropEvent(payload))),
    },
  };
}
