// FakeBackend: a scripted stand-in for the desktop shell, for unit tests. It answers commands from
// per-command handlers, records every call as sent, and delivers events to live subscriptions. The
// BackendApi it exposes is the real one, so tests see exactly the arguments the interface sends.

import { createBackend } from './api';
import type { BackendApi } from './api';
import { DRAG_DROP_EVENT, dragDropEvent } from '../shell/types';
import type { UnlistenFn, VuskShell } from '../shell/types';

export interface SentCall {
  cmd: string;
  args: Record<string, unknown>;
}

type Answer = (args: Record<string, unknown>) => unknown;

export class FakeBackend {
  readonly calls: SentCall[] = [];
  readonly api: BackendApi;
  readonly shell: VuskShell;
  private readonly answers = new Map<string, Answer>();
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();
  /** When set, subscriptions resolve only once this promise has. */
  listenGate: Promise<void> | null = null;

  constructor() {
    const invoke = async (cmd: string, args: Record<string, unknown> = {}) => {
      this.calls.push({ cmd, args });
      const answer = this.answers.get(cmd);
      if (!answer) throw `FakeBackend has no answer for ${cmd}`;
      return answer(args);
    };
    const listen = async (event: string, handler: (payload: unknown) => void): Promise<UnlistenFn> => {
      if (this.listenGate) await this.listenGate;
      let set = this.listeners.get(event);
      if (!set) this.listeners.set(event, (set = new Set()));
      const entry = (payload: unknown) => handler(payload);
      set.add(entry);
      return () => {
        set.delete(entry);
      };
    };
    this.shell = {
      core: { invoke, convertFileSrc: (path) => `asset://localhost${path}` },
      event: { listen },
      dialog: { open: async (options) => (await invoke('plugin:dialog|open', { options })) as string | null },
      opener: {
        revealItemInDir: async (path) => {
          await invoke('plugin:opener|reveal_item_in_dir', { path });
        },
      },
      webview: {
        onDragDropEvent: (handler) => listen(DRAG_DROP_EVENT, (payload) => handler(dragDropEvent(payload))),
      },
    };
    this.api = createBackend(this.shell);
  }

  /** Answers a command with a value, or by a function of its arguments (which may throw the error text). */
  answer(cmd: string, value: unknown): this {
    this.answers.set(cmd, typeof value === 'function' ? (value as Answer) : () => value);
    return this;
  }

  /** Makes a command fail with the given error text. */
  fail(cmd: string, error: string): this {
    this.answers.set(cmd, () => {
      throw error;
    });
    return this;
  }

  emit(event: string, payload: unknown): void {
    for (const handler of [...(this.listeners.get(event) ?? [])]) handler(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  callsOf(cmd: string): SentCall[] {
    return this.calls.filter((call) => call.cmd === cmd);
  }
}
