// Derived figures of the frame: job progress for the tab strip, the speed and storage indicators.

import type { Snapshot, Storage } from '../backend/types';
import { formatCount } from '../lib/format';

export type Tone = 'accent' | 'success' | 'warning' | 'danger' | 'neutral';

/** Mean of the copy fraction and, for publishing jobs, the upload fraction; 0 with neither. */
export function jobProgress(snapshot: Snapshot): number {
  const fractions: number[] = [];
  const total = snapshot.destinations.reduce((sum, d) => sum + d.total, 0);
  if (total > 0) fractions.push(snapshot.destinations.reduce((sum, d) => sum + d.verified, 0) / total);
  if (snapshot.uploadsEnabled && snapshot.counts.photos > 0) {
    fractions.push(snapshot.counts.uploadsDone / snapshot.counts.photos);
  }
  return fractions.length === 0 ? 0 : fractions.reduce((a, b) => a + b, 0) / fractions.length;
}

export function jobTone(snapshot: Snapshot | undefined): Tone {
  if (!snapshot) return 'neutral';
  if (snapshot.status === 'complete') return 'success';
  if (snapshot.status === 'attention') return 'danger';
  if (snapshot.running && !snapshot.paused) return 'accent';
  return 'neutral';
}

export function jobStateLabel(snapshot: Snapshot | undefined): string {
  if (!snapshot) return '';
  if (snapshot.status === 'complete') return 'Done';
  if (snapshot.status === 'attention') return 'Check';
  if (snapshot.status === 'queued') return 'Queued';
  if (snapshot.paused) return 'Paused';
  if (snapshot.running) return `${Math.floor(jobProgress(snapshot) * 100)}%`;
  return 'Stopped';
}

/** Tone and label of a rate in megabits per second, as judged for live uploads. */
export function rateTone(mbps: number): { tone: Tone; label: string } {
  if (mbps >= 20) return { tone: 'success', label: 'Good for uploading' };
  if (mbps >= 5) return { tone: 'warning', label: 'Uploads will be slow' };
  return { tone: 'danger', label: 'Too slow for live uploads' };
}

/** Figures of 10 and more without decimals, smaller ones with one. */
export function formatMbps(mbps: number): string {
  return mbps >= 10 ? Math.round(mbps).toString() : mbps.toFixed(1);
}

function decimalSize(bytes: number): string {
  const [value, unit] = bytes >= 1e12 ? [bytes / 1e12, 'TB'] : [bytes / 1e9, 'GB'];
  const shown = value >= 100 ? Math.round(value) : Math.round(value * 10) / 10;
  return `${shown} ${unit}`;
}

export interface StorageFigures {
  percent: number;
  tone: Tone | null;
  label: string;
  tooltip: string;
}

export function storageFigures(storage: Storage | null | undefined, planName: string | null | undefined): StorageFigures | null {
  if (!storage || storage.totalBytes <= 0) return null;
  const used = Math.max(0, storage.usedBytes);
  const percent = Math.min(100, (used / storage.totalBytes) * 100);
  const tone: Tone | null = percent > 95 ? 'danger' : percent > 80 ? 'warning' : null;
  const label = `VuskFolio · ${decimalSize(used)} of ${decimalSize(storage.totalBytes)}`;
  let tooltip = `${formatCount(used)} of ${formatCount(storage.totalBytes)} bytes · ${percent.toFixed(1)}%`;
  if (planName) tooltip += ` · ${planName} plan`;
  return { percent, tone, label, tooltip };
}

/** Initials of a name: the first character of each word, at most two, upper-cased. */
export function initials(name: string): string {
  return name
    .trim()
    .split(/\s+/)
    .filter(Boolean)
    .slice(0, 2)
    .map((word) => [...word][0].toUpperCase())
    .join('');
}
