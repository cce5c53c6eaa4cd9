// What the job history shows of one entry, and when a job's progress is worth reading the list again.

import type { JobHistoryEntry, JobStatus, Snapshot } from '../backend/types';
import { formatClock, formatCount } from '../lib/format';

export type StatusFilter = 'all' | 'complete' | 'attention' | 'stopped' | 'discarded';
export type Tone = 'accent' | 'success' | 'warning' | 'danger' | 'neutral';

export const FILTERS: Array<{ value: StatusFilter; label: string }> = [
  { value: 'all', label: 'All' },
  { value: 'complete', label: 'Finished' },
  { value: 'attention', label: 'Needs attention' },
  { value: 'stopped', label: 'Stopped' },
  { value: 'discarded', label: 'Discarded' },
];

export const CHIPS: Record<JobStatus, { label: string; tone: Tone }> = {
  complete: { label: 'Finished', tone: 'success' },
  attention: { label: 'Needs attention', tone: 'warning' },
  stopped: { label: 'Stopped', tone: 'neutral' },
  discarded: { label: 'Discarded', tone: 'neutral' },
  running: { label: 'Running', tone: 'accent' },
  paused: { label: 'Paused', tone: 'accent' },
  queued: { label: 'Queued', tone: 'accent' },
};

/** A job that still runs or waits cannot leave the history. */
export const removable = (entry: JobHistoryEntry) => !['running', 'paused', 'queued'].includes(entry.status);

const joined = (parts: Array<string | null | undefined>) => parts.filter((part) => part).join(' ');

/** Job number and name; else the gallery title; else the source label. */
export function jobTitle(entry: JobHistoryEntry): string {
  return joined([entry.jobNumber, entry.jobName]) || entry.galleryTitle || entry.sourceLabel;
}

const midnight = (date: Date) => new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();

/** "Today 14:05", "Yesterday 23:50", "3 Mar 09:12", "3 Mar 2023 09:12" (the year only when it is not this one). */
export function historyDate(createdAt: string, now: Date = new Date()): string {
  const created = new Date(createdAt);
  const days = Math.round((midnight(now) - midnight(created)) / 86_400_000);
  let day: string;
  if (days === 0) day = 'Today';
  else if (days === 1) day = 'Yesterday';
  else {
    const year = created.getFullYear() === now.getFullYear() ? {} : { year: 'numeric' as const };
    day = created.toLocaleDateString(undefined, { day: 'numeric', month: 'short', ...year });
  }
  return `${day} ${formatClock(created)}`;
}

/** What the job did, and whether that reads as a failure. */
export function historyResults(entry: JobHistoryEntry): { text: string; failed: boolean } {
  const parts: string[] = [];
  if (entry.destinations > 0) {
    const drives = entry.destinations === 1 ? '1 drive' : `${formatCount(entry.destinations)} drives`;
    parts.push(
      entry.verified === entry.files
        ? `${formatCount(entry.files)} verified on ${drives}`
        : `${formatCount(entry.verified)} of ${formatCount(entry.files)} verified on ${drives}`,
    );
  } else parts.push(`${formatCount(entry.files)} ${entry.files === 1 ? 'file' : 'files'}`);
  if (entry.galleryId) parts.push(`${formatCount(entry.published)} published`);
  if (entry.failed > 0) parts.push(`${formatCount(entry.failed)} failed`);
  return { text: parts.join(' · '), failed: entry.failed > 0 };
}

/** The find bar's words: trimmed, lower-cased, split on white space. */
export const queryWords = (query: string) => query.trim().toLowerCase().split(/\s+/).filter((word) => word);

/** Every word occurs in the entry's job number, job name, source label or gallery title. */
export function matches(entry: JobHistoryEntry, words: string[]): boolean {
  const text = [entry.jobNumber, entry.jobName, entry.sourceLabel, entry.galleryTitle].filter((part) => part).join(' ').toLowerCase();
  return words.every((word) => text.includes(word));
}

/** The parts of a job's progress that change its history row; bytes and rates are left out. */
export function fingerprint(snapshot: Snapshot): string {
  const { counts } = snapshot;
  return JSON.stringify([
    snapshot.status,
    snapshot.running,
    counts.totalFiles,
    counts.uploadsDone,
    counts.uploadsFailed,
    counts.videosReady,
    counts.videosFailed,
    snapshot.destinations.map((d) => [d.role, d.verified, d.failed]),
  ]);
}
