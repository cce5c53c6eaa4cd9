// Cloud folders as backup destinations, and their one written form in a job request:
// "cloud:{key}?folder={id}&label={label}", both values form-encoded. The back end reads the same
// text, so writing and reading here follow its rules exactly.

import type { CloudProvider } from '../backend/types';

/** A folder on a connected cloud drive that a job backs up to. */
export interface CloudDestination {
  provider: CloudProvider;
  folderId: string;
  /** The folder's path below the drive's top folder, names joined by "/"; empty for the top folder. */
  label: string;
}

export interface CloudProviderInfo {
  /** How the provider is written in a destination text. */
  key: string;
  name: string;
  /** The provider's own id of the drive's top folder. */
  topId: string;
  /** The checksum the provider gives back, by which an upload is verified. */
  verification: string;
}

export const CLOUD_PROVIDERS: Record<CloudProvider, CloudProviderInfo> = {
  dropbox: { key: 'dropbox', name: 'Dropbox', topId: '', verification: 'content hash' },
  box: { key: 'box', name: 'Box', topId: '0', verification: 'SHA-1' },
  googleDrive: { key: 'gdrive', name: 'Google Drive', topId: 'root', verification: 'MD5' },
};

function providerOfKey(key: string): CloudProvider | null {
  for (const [provider, info] of Object.entries(CLOUD_PROVIDERS)) if (info.key === key) return provider as CloudProvider;
  return null;
}

export function sameCloudDestination(a: CloudDestination, b: CloudDestination): boolean {
  return a.provider === b.provider && a.folderId === b.folderId;
}

/** The destination text of a cloud folder; URLSearchParams encodes exactly the bytes the back end expects. */
export function writeCloudTarget(destination: CloudDestination): string {
  const query = new URLSearchParams([
    ['folder', destination.folderId],
    ['label', destination.label],
  ]);
  return `cloud:${CLOUD_PROVIDERS[destination.provider].key}?${query.toString()}`;
}

/** The cloud folder a destination text names, or null for any other text (a local folder). */
export function readCloudTarget(text: string): CloudDestination | null {
  if (!text.startsWith('cloud:')) return null;
  const rest = text.slice('cloud:'.length);
  const mark = rest.indexOf('?');
  if (mark < 0) return null;
  const provider = providerOfKey(rest.slice(0, mark));
  if (!provider) return null;
  // The leading "&" keeps URLSearchParams from dropping a second "?", which the back end would
  // read as part of the first key. As there, the last of repeated keys wins.
  const query = new URLSearchParams(`&${rest.slice(mark + 1)}`);
  const folder = query.getAll('folder').at(-1);
  if (folder === undefined) return null;
  return { provider, folderId: folder, label: query.getAll('label').at(-1) ?? '' };
}

/** "{provider} · {label}", or "Top folder" in place of an empty label. */
export function cloudDestinationName(destination: CloudDestination): string {
  return `${CLOUD_PROVIDERS[destination.provider].name} · ${destination.label || 'Top folder'}`;
}
