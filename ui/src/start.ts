import { createBackend } from './backend/api';
import type { BackendApi } from './backend/api';

/**
 * Builds the back-end object, or fails when the page does not run inside the desktop shell: both
 * page globals, the shell's page API and its command bridge, must be there. Nothing is sent otherwise.
 */
export function startBackend(win: Window): BackendApi {
  const shell = win.__VUSK_SHELL__;
  if (!shell || !win.__VUSK_IPC__) throw new Error('VuskVedeve must run inside the desktop app.');
  return createBackend(shell);
}
