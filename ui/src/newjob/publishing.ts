// The pure rules of the new-job view's publishing options and its time estimates: what the account
// allows, how the RAW-originals mode follows the other choices, and how long the job will take from
// the measured speeds. Kept apart from the view so each rule reads, and is tested, on its own.

import type { Account, Plan, ScanSummary } from '../backend/types';
import { formatTimeLeft } from '../lib/format';

export type OriginalsMode = 'off' | 'full' | 'split' | 'selects';
export type VideoState = 'server' | 'publish' | 'plan';
/** A measured speed: a number once answered, null while it is measured, 'failed' when it failed. */
export type Speed = number | 'failed' | null;

export const DEFAULT_LONG_EDGE = 2048;
export const DEFAULT_QUALITY = 82;
export const PROBE_EVERY_MS = 120_000;
export const NO_ORIGINALS_SERVER = 'This VuskFolio doesn’t accept RAW originals yet.';
export const NO_ORIGINALS_PLAN = 'RAW originals need a VuskFolio plan with RAW.';
export const OFFLINE_STATUS = 'Offline · uploads start when connected';

/** The account's plan: the profile's report first, then the account's own. */
export const accountPlan = (account: Account | null): Plan | null => account?.profile?.plan ?? account?.plan ?? null;
const plan = accountPlan;
const capable = (account: Account | null, name: string) => account?.profile?.capabilities.includes(name) ?? false;

/** Whether this account's service and plan take RAW originals. */
export function originalsAllowed(account: Account | null): boolean {
  return capable(account, 'originals_archive') && plan(account)?.raw === true;
}

/** Why RAW originals are not offered, or null when they are. */
export function originalsReason(account: Account | null): string | null {
  if (!capable(account, 'originals_archive')) return NO_ORIGINALS_SERVER;
  if (plan(account)?.raw !== true) return NO_ORIGINALS_PLAN;
  return null;
}

/** What becomes of videos: the service can't take them, the plan publishes them, or the plan doesn't. */
export function videoState(account: Account | null): VideoState {
  if (!capable(account, 'video_publish')) return 'server';
  return plan(account)?.video === true ? 'publish' : 'plan';
}

/** RAW photos that are backed up but not published: RAW files without a JPEG twin on a plan without RAW. */
export function rawNotPublished(summary: ScanSummary, account: Account | null): number {
  return plan(account)?.raw === true ? 0 : summary.rawOnly;
}

export function photosToPublish(summary: ScanSummary, account: Account | null): number {
  return Math.max(0, summary.photos - summary.pairs - rawNotPublished(summary, account));
}

export interface OriginalsOption {
  value: OriginalsMode;
  label: string;
  description: string;
}

export const ORIGINALS_OPTIONS: OriginalsOption[] = [
  { value: 'off', label: 'Off', description: 'RAW originals stay on your drives' },
  { value: 'full', label: 'Full card', description: 'Every RAW, privately, while the card copies' },
  { value: 'split', label: 'Selects + Others', description: 'Privately, after the AI cull sorts the card' },
  { value: 'selects', label: 'Selects only', description: 'Only the AI cull’s keepers, privately' },
];

export interface OriginalsInputs {
  publishing: boolean;
  allowed: boolean;
  aiCull: boolean;
  selectFirst: boolean;
}

/** Whether a mode can't be chosen with these choices. */
export function originalsDisabled(mode: OriginalsMode, i: OriginalsInputs): boolean {
  switch (mode) {
    case 'off':
      return false;
    case 'full':
      return !i.allowed || i.selectFirst;
    case 'split':
      return !i.allowed || !i.aiCull || i.selectFirst;
    case 'selects':
      return !i.allowed || !i.aiCull;
  }
}

/** The mode after a change of publishing, permission, AI cull or select-first. */
export function adjustOriginals(mode: OriginalsMode, i: OriginalsInputs): OriginalsMode {
  if (!i.publishing || !i.allowed) return 'off';
  if (!i.aiCull && (mode === 'split' || mode === 'selects')) return 'full';
  if (i.selectFirst && (mode === 'full' || mode === 'split')) return 'selects';
  return mode;
}

export interface EstimateInputs {
  summary: ScanSummary | null;
  account: Account | null;
  copying: boolean;
  publishing: boolean;
  selectFirst: boolean;
  /** MB/s of reading the source. */
  sourceSpeed: Speed;
  /** MB/s of writing each local destination. */
  driveSpeeds: Speed[];
  /** Mbps of the last upload probe; null until one answered. */
  uploadMbps: number | null;
  online: boolean;
  longEdge: number;
  quality: number;
}

const measured = (speed: Speed): speed is number => typeof speed === 'number' && speed > 0;

/**
 * Seconds to copy: the source is read once for each destination, and each destination writes the
 * whole card, so the slower of the two bounds the job.
 */
export function copyEstimate(i: EstimateInputs): number | null {
  if (!i.summary || !i.copying || i.selectFirst || i.driveSpeeds.length === 0) return null;
  if (!measured(i.sourceSpeed) || !i.driveSpeeds.every(measured)) return null;
  const bytes = i.summary.bytes;
  let seconds = (bytes * i.driveSpeeds.length) / (i.sourceSpeed * 1_000_000);
  for (const speed of i.driveSpeeds as number[]) seconds = Math.max(seconds, bytes / (speed * 1_000_000));
  return seconds;
}

/** Seconds to publish the previews: the upload or, on a fast line, rendering on four workers. */
export function uploadEstimate(i: EstimateInputs): number | null {
  if (!i.summary || !i.publishing || !i.online || i.uploadMbps === null || !(i.uploadMbps > 0)) return null;
  const photos = photosToPublish(i.summary, i.account);
  const bytesPerPreview = 600_000 * (i.longEdge / 2048) ** 2 * (i.quality / 82);
  return Math.max((photos * bytesPerPreview * 8) / (i.uploadMbps * 1_000_000), (photos * 0.35) / 4);
}

/**
 * Seconds for the whole job: the longer of its copying and its publishing. A half the job doesn't
 * do counts as nothing; when neither half has an estimate (a select-first copy waits for the
 * user's picks) there is none.
 */
export function overallEstimate(i: EstimateInputs): number | null {
  const copyCounts = i.copying && !i.selectFirst;
  const copy = copyCounts ? copyEstimate(i) : 0;
  const upload = i.publishing ? uploadEstimate(i) : 0;
  if (copy === null || upload === null) return null;
  if (!copyCounts && !i.publishing) return null;
  return Math.max(copy, upload);
}

/** Whether a speed the estimates need is still being measured. */
export function measuring(i: EstimateInputs): boolean {
  if (i.copying && !i.selectFirst && (i.sourceSpeed === null || i.driveSpeeds.some((speed) => speed === null))) return true;
  return i.publishing && i.online && i.uploadMbps === null;
}

/** The footer's line: the first rule that holds. */
export function footerStatus(i: EstimateInputs & { blocking: string | null; accountOffline: boolean }): string {
  if (i.blocking !== null) return i.blocking;
  if (i.publishing && (!i.online || i.accountOffline)) return OFFLINE_STATUS;
  const overall = overallEstimate(i);
  if (overall !== null) {
    // "≈ 11 min" reads "about 11 min"; "under a minute" stands as it is.
    const left = formatTimeLeft(overall);
    return left.startsWith('≈ ') ? `Ready in about ${left.slice(2)}` : `Ready in ${left}`;
  }
  if (measuring(i)) return 'Measuring speeds…';
  if (i.publishing && i.copying) return 'Uploads start after the first verified copy';
  if (i.publishing) return 'Uploads start right away, read from the source';
  return 'Ready to copy';
}
