// The one sentence that tells where software updates stand, for the settings' update row.

import type { UpdateStatus } from '../backend/types';
import { formatBytes, formatClock } from '../lib/format';

export function updateStatusText(status: UpdateStatus): string {
  switch (status.state) {
    case 'notConfigured':
      return 'This build doesn’t update itself. Install new versions from VuskFolio.';
    case 'idle':
      return 'Not checked yet.';
    case 'checking':
      return 'Checking for updates…';
    case 'upToDate':
      return `You’re up to date · checked ${formatClock(status.checkedAt)}`;
    case 'available':
      return `Version ${status.version} is available.`;
    case 'downloading': {
      const progress =
        status.total !== null && status.total > 0
          ? `${Math.round((status.downloaded / status.total) * 100)}% of ${formatBytes(status.total)}`
          : formatBytes(status.downloaded);
      return `Downloading ${status.version}… ${progress}`;
    }
    case 'ready':
      return `Version ${status.version} is downloaded and verified.`;
    case 'failed':
      return status.message;
  }
}
