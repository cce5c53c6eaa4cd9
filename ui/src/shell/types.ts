// The contract between the desktop shell and the page: the two page globals that the page-globals
// script defines before any page script runs. The window and the loopback test host both speak it.

export type UnlistenFn = () => void;

/** Internal command bridge (`window.__VUSK_IPC__`). */
export interface VuskIpc {
  readonly transport: 'webkit' | 'loopback';
  /** Sends one command; resolves with its JSON result, rejects with the bare error text. */
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** Subscribes to a named event; resolves with the unsubscribe function once delivery is live. */
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  /** Called by the window to deliver one event; the payload is JSON text, never script. */
  emit(event: string, payloadJson: string): void;
}

export interface OpenDialogOptions {
  directory: boolean;
  multiple: boolean;
  title?: string;
}

export type DragDropEvent = { type: 'over' } | { type: 'drop'; paths: string[] } | { type: 'leave' };

/** Public page API (`window.__VUSK_SHELL__`). */
export interface VuskShell {
  core: {
    invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
    /** The address under which the shell serves a local file (only previews and search thumbnails load). */
    convertFileSrc(path: string): string;
  };
  event: {
    listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  };
  dialog: {
    open(options: OpenDialogOptions): Promise<string | string[] | null>;
  };
  opener: {
    revealItemInDir(path: string): Promise<void>;
  };
  webview: {
    onDragDropEvent(handler: (event: DragDropEvent) => void): Promise<UnlistenFn>;
  };
}

/**
 * The event under which the shell reports files dragged over the window, with the payload
 * {"type": "drop", "paths": [...]}, {"type": "over"} or {"type": "leave"} (entering counts as over).
 */
export const DRAG_DROP_EVENT = 'vusk://drag-drop';

/** Reads one drag payload of the shell. */
export function dragDropEvent(payload: unknown): DragDropEvent {
  const { type, paths } = (payload ?? {}) as { type?: unknown; paths?: unknown };
  if (type === 'drop') {
    return { type: 'drop', paths: Array.isArray(paths) ? paths.filter((p): p is string => typeof p === 'string') : [] };
  }
  return type === 'leave' ? { type: 'leave' } : { type: 'over' };
}

declare global {
  interface Window {
    __VUSK_SHELL__?: VuskShell;
    __VUSK_IPC__?: VuskIpc;
  }
}
