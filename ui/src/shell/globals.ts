// The page-globals script. The window injects it at document start; against the loopback test host
// the browser test harness injects the same file (served at /__globals.js) as an init script.
// It defines `window.__VUSK_IPC__` (the command bridge) and `window.__VUSK_SHELL__` (the page API).
//
// What each host provides:
// - The window: a script message handler with reply named "vusk". Each call posts one JSON text
//   {"cmd": NAME, "args": {...}} and the reply is the JSON text {"ok": true, "value": RESULT} or
//   {"ok": false, "error": TEXT}. Events are delivered by calling
//   `window.__VUSK_IPC__.emit(NAME, PAYLOAD_JSON_TEXT)` with both values passed as arguments.
// - The loopback test host: the same envelopes over POST /__ipc/invoke, and server-sent events on
//   GET /__ipc/events, both with the session cookie. Local files load from /__asset/<path>.

import { createLoopbackIpc, createShell, createWebkitIpc } from './bridge';
import type { WebkitHandler } from './bridge';

interface WebkitWindow {
  webkit?: { messageHandlers?: { vusk?: WebkitHandler } };
}

(() => {
  if (window.__VUSK_IPC__) return;
  const handler = (window as unknown as WebkitWindow).webkit?.messageHandlers?.vusk;
  const ipc = handler
    ? createWebkitIpc(handler)
    : createLoopbackIpc({ fetch: window.fetch.bind(window), EventSource: window.EventSource });
  const shell = createShell(ipc);
  const freeze = <T extends object>(value: T): T => {
    for (const inner of Object.values(value)) if (inner && typeof inner === 'object') Object.freeze(inner);
    return Object.freeze(value);
  };
  Object.defineProperty(window, '__VUSK_IPC__', { value: freeze(ipc), writable: false, configurable: false });
  Object.defineProperty(window, '__VUSK_SHELL__', { value: freeze(shell), writable: false, configurable: false });
})();
