// The one way in which every view writes counts, sizes, rates, times, durations and paths.

import { cloudDestinationName, readCloudTarget } from './cloudTarget';

export function formatCount(value: number): string {
  return new Intl.NumberFormat(undefined, { maximumFractionDigits: 0 }).format(Math.round(value));
}

const BYTE_UNITS = ['KB', 'MB', 'GB', 'TB'];

/** "1 video", "2 videos": a count with the word for it. */
export function plural(n: number, one: string, many: string): string {
  return `${formatCount(n)} ${n === 1 ? one : many}`;
}

export function formatBytes(bytes: number): string {
  if (bytes < 1024) return `${Math.round(bytes)} B`;
  let value = bytes / 1024;
  let unit = 0;
  while (value >= 1024 && unit < BYTE_UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  return `${value < 100 ? value.toFixed(1) : Math.round(value).toString()} ${BYTE_UNITS[unit]}`;
}

export function formatRate(bytesPerSec: number): string {
  return `${formatBytes(Math.max(0, bytesPerSec))}/s`;
}

function asDate(value: Date | string | number): Date {
  return value instanceof Date ? value : new Date(value);
}

export function formatClock(value: Date | string | number): string {
  return asDate(value).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
}

export function formatClockSeconds(value: Date | string | number): string {
  return asDate(value).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function formatClock24(value: Date | string | number): string {
  return asDate(value).toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });
}

const two = (n: number) => n.toString().padStart(2, '0');

export function formatDuration(seconds: number): string {
  const s = Math.max(1, Math.round(seconds));
  if (s < 60) return `${s} s`;
  if (s < 3600) return `${Math.floor(s / 60)} min ${two(s % 60)} s`;
  return `${Math.floor(s / 3600)} h ${two(Math.floor((s % 3600) / 60))} min`;
}

export function formatTimeLeft(seconds: number): string {
  if (seconds < 60) return 'under a minute';
  const minutes = Math.round(seconds / 60);
  if (minutes < 90) return `≈ ${minutes} min`;
  return `≈ ${Math.floor(minutes / 60)} h ${two(minutes % 60)} min`;
}

export function formatDate(value: Date | string | number): string {
  return asDate(value).toLocaleDateString(undefined, { day: 'numeric', month: 'short', year: 'numeric' });
}

export function fileName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const last = trimmed.split(/[/\\]/).pop() ?? '';
  return last === '' ? path : last;
}

// Mount points of removable drives: "/Volumes/NAME" and, on Linux, "/media/USER/NAME" and
// "/run/media/USER/NAME" (the removable-media roots the card watcher follows).
const VOLUME_ROOT = /^(?:\/Volumes\/|\/media\/[^/]+\/|\/run\/media\/[^/]+\/)([^/]+)/;

/** The named volume that holds a path, or null when it lies on none. */
function namedVolume(path: string): string | null {
  const drive = /^([A-Za-z]:)/.exec(path);
  if (drive) return drive[1];
  const volume = VOLUME_ROOT.exec(path);
  return volume ? volume[1] : null;
}

export function volumeName(path: string): string {
  return namedVolume(path) ?? fileName(path);
}

export function shortPath(path: string): string {
  const cloud = readCloudTarget(path);
  if (cloud) return cloudDestinationName(cloud);
  const name = fileName(path);
  const volume = namedVolume(path);
  const bareDriveRoot = /^[A-Za-z]:[/\\]*$/.test(path);
  if (volume && volume !== name && !bareDriveRoot) return `${volume} · ${name}`;
  return name;
}
