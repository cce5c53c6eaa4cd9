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

export type DragDropEvent =
  | { type: 'enter'; paths: string[] }
  | { type: 'over' }
  | { type: 'drop'; paths: string[] }
  | { type: 'leave' };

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

/** Event names under which the shell reports files dragged over the window. */
export const DRAG_EVENTS = {
  enter: 'vusk://drag-enter',
  over: 'vusk://drag-over',
  drop: 'vusk://drag-drop',
  leave: 'vusk://drag-leave',
} as const;

declare global {
  interface Window {
    __VUSK_SHELL__?: VuskShell;
    __VUSK_IPC__?: VuskIpc;
  }
}
