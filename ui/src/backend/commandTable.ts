// Derives, from BackendApi itself, which command each function sends and with which argument keys:
// every command function is called once with a placeholder for each parameter against a recorder.

import { createBackend } from './api';
import type { BackendApi } from './api';
import type { VuskShell } from '../shell/types';

/** Functions of BackendApi that are not back-end commands. */
export const NOT_COMMANDS = new Set<keyof BackendApi>(['pickFolder', 'onDragDrop', 'previewSrc']);

export interface CommandUse {
  fn: string;
  cmd: string;
  keys: string[];
}

export async function commandTable(): Promise<CommandUse[]> {
  const sent: Array<{ cmd: string; args: Record<string, unknown> }> = [];
  const recorder = {
    core: {
      invoke: async (cmd: string, args: Record<string, unknown> = {}) => {
        sent.push({ cmd, args });
        return null;
      },
      convertFileSrc: (path: string) => path,
    },
    event: { listen: async () => () => {} },
    dialog: { open: async () => null },
    opener: { revealItemInDir: async () => {} },
    webview: { onDragDropEvent: async () => () => {} },
  } satisfies VuskShell;
  const api = createBackend(recorder);
  const uses: CommandUse[] = [];
  for (const [fn, value] of Object.entries(api)) {
    if (NOT_COMMANDS.has(fn as keyof BackendApi) || /^on[A-Z]/.test(fn)) continue;
    sent.length = 0;
    const placeholders = Array.from({ length: (value as (...a: unknown[]) => unknown).length }, () => 'x');
    await (value as (...a: unknown[]) => Promise<unknown>)(...placeholders);
    if (sent.length !== 1) throw new Error(`${fn} sent ${sent.length} commands`);
    uses.push({ fn, cmd: sent[0].cmd, keys: Object.keys(sent[0].args).sort() });
  }
  return uses;
}
