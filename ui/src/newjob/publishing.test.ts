import { describe, expect, it } from 'vitest';
import type { Account, ScanSummary } from '../backend/types';
import { account } from '../test/accounts';
import {
  NO_ORIGINALS_PLAN,
  NO_ORIGINALS_SERVER,
  adjustOriginals,
  copyEstimate,
  footerStatus,
  measuring,
  originalsDisabled,
  originalsReason,
  overallEstimate,
  photosToPublish,
  uploadEstimate,
  videoState,
} from './publishing';
import type { EstimateInputs, OriginalsMode } from './publishing';
import { formatTimeLeft } from '../lib/format';

const GB = 1e9;

function summary(overrides: Partial<ScanSummary> = {}): ScanSummary {
  return {
    path: '/media/card', files: 1000, bytes: 30 * GB, photos: 1000, unsupported: 0, raw: 0, jpeg: 1000, images: 0, other: 0,
    unreadable: [], linksOutside: [], pairs: 0, rawOnly: 0, video: 0, videoPublishable: 0, formats: null, sourceFiles: 1000, sourceBytes: 30 * GB,
    undated: 0, facesUnknown: 0, ...overrides,
  };
}

function withPlan(capabilities: string[], plan: { raw?: boolean; video?: boolean }): Account {
  const base = account();
  return { ...base, profile: { ...base.profile!, capabilities, plan: { name: 'Pro', ...plan } }, plan: { name: 'Pro', ...plan } };
}

function inputs(overrides: Partial<EstimateInputs> = {}): EstimateInputs {
  return {
    summary: summary(),
    account: withPlan([], { raw: true }),
    copying: true,
    publishing: false,
    selectFirst: false,
    sourceSpeed: 90,
    driveSpeeds: [300, 300],
    uploadMbps: null,
    online: true,
    longEdge: 2048,
    quality: 82,
    ...overrides,
  };
}

describe('estimates', () => {
  it('copying is bound by reading the source once per drive or by the slowest drive', () => {
    // max(2 × 30e9 ÷ 90e6, 30e9 ÷ 300e6) ≈ 667 s
    const seconds = copyEstimate(inputs())!;
    expect(seconds).toBeCloseTo(666.67, 1);
    expect(formatTimeLeft(seconds)).toBe('≈ 11 min');
    expect(copyEstimate(inputs({ driveSpeeds: [300, 20] }))).toBeCloseTo(1500, 5);
  });

  it.each([
    ['no summary', { summary: null }],
    ['select-first', { selectFirst: true }],
    ['upload only', { copying: false }],
    ['no local destination', { driveSpeeds: [] }],
    ['source still measured', { sourceSpeed: null }],
    ['source failed', { sourceSpeed: 'failed' as const }],
    ['one drive still measured', { driveSpeeds: [300, null] }],
    ['one drive failed', { driveSpeeds: [300, 'failed' as const] }],
    ['a drive measured at 0', { driveSpeeds: [0] }],
  ])('no copy estimate with %s', (_, change) => {
    expect(copyEstimate(inputs(change))).toBeNull();
  });

  it('uploading 1,000 previews at 2048 px q82 over 20 Mbps takes 240 s; a fast line is bound by rendering', () => {
    const publishing = { copying: false, publishing: true, uploadMbps: 20 };
    expect(uploadEstimate(inputs(publishing))).toBeCloseTo(240, 6);
    expect(formatTimeLeft(uploadEstimate(inputs(publishing))!)).toBe('≈ 4 min');
    // 1,000 × 0.35 ÷ 4
    expect(uploadEstimate(inputs({ ...publishing, uploadMbps: 10_000 }))).toBeCloseTo(87.5, 6);
    // Double the edge is four times the bytes.
    expect(uploadEstimate(inputs({ ...publishing, longEdge: 4096 }))).toBeCloseTo(960, 6);
    for (const change of [{ uploadMbps: null }, { uploadMbps: 0 }, { online: false }, { publishing: false }, { summary: null }])
      expect(uploadEstimate(inputs({ ...publishing, ...change }))).toBeNull();
  });

  it('the whole job takes its longer half; a half it does not do counts nothing; nothing to estimate is none', () => {
    const both = inputs({ publishing: true, uploadMbps: 20 });
    expect(overallEstimate(both)).toBeCloseTo(666.67, 1);
    expect(overallEstimate({ ...both, uploadMbps: 1 })).toBeCloseTo(4800, 6);
    expect(overallEstimate({ ...both, uploadMbps: null })).toBeNull();
    expect(overallEstimate({ ...both, sourceSpeed: null })).toBeNull();
    expect(overallEstimate({ ...both, selectFirst: true })).toBeCloseTo(240, 6);
    expect(overallEstimate(inputs({ selectFirst: true }))).toBeNull();
  });

  it('measuring holds while a needed speed has no answer yet', () => {
    expect(measuring(inputs({ sourceSpeed: null }))).toBe(true);
    expect(measuring(inputs({ driveSpeeds: [300, null] }))).toBe(true);
    expect(measuring(inputs({ sourceSpeed: 'failed', driveSpeeds: ['failed'] }))).toBe(false);
    expect(measuring(inputs({ selectFirst: true, sourceSpeed: null }))).toBe(false);
    expect(measuring(inputs({ copying: false, publishing: true }))).toBe(true);
    expect(measuring(inputs({ copying: false, publishing: true, online: false }))).toBe(false);
    expect(measuring(inputs({ copying: false, publishing: true, uploadMbps: 12 }))).toBe(false);
  });
});

describe('the footer line', () => {
  const line = (change: Partial<EstimateInputs> & { blocking?: string | null; accountOffline?: boolean } = {}) =>
    footerStatus({ ...inputs(), blocking: null, accountOffline: false, ...change });

  it.each([
    ['a blocking reason first', { blocking: 'Choose a source', online: false, publishing: true }, 'Choose a source'],
    ['publishing while offline', { publishing: true, online: false }, 'Offline · uploads start when connected'],
    ['publishing with the account offline, probe answered', { publishing: true, uploadMbps: 20, accountOffline: true }, 'Offline · uploads start when connected'],
    ['an estimate', {}, 'Ready in about 11 min'],
    ['a 40 s estimate', { summary: summary({ bytes: 1.8 * GB }) }, 'Ready in under a minute'],
    ['a speed being measured', { sourceSpeed: null }, 'Measuring speeds…'],
    ['copy and upload once the source failed and the probe answered 0', { publishing: true, sourceSpeed: 'failed', uploadMbps: 0 }, 'Uploads start after the first verified copy'],
    ['upload only without a usable probe', { copying: false, publishing: true, uploadMbps: 0 }, 'Uploads start right away, read from the source'],
    ['copy only with failed speeds', { sourceSpeed: 'failed', driveSpeeds: ['failed'] }, 'Ready to copy'],
    ['select-first copy', { selectFirst: true }, 'Ready to copy'],
  ] as const)('%s', (_, change, expected) => {
    expect(line(change as Partial<EstimateInputs>)).toBe(expected);
  });

  it('the copy-only line never says offline', () => {
    expect(line({ online: false, sourceSpeed: 'failed' })).toBe('Ready to copy');
  });
});

describe('RAW originals', () => {
  const allowed = { publishing: true, allowed: true, aiCull: true, selectFirst: false };

  it.each([
    ['AI cull off turns "selects" to "full"', 'selects', { aiCull: false }, 'full'],
    ['AI cull off turns "split" to "full"', 'split', { aiCull: false }, 'full'],
    ['select-first turns "full" to "selects"', 'full', { selectFirst: true }, 'selects'],
    ['select-first turns "split" to "selects"', 'split', { selectFirst: true }, 'selects'],
    ['a job that stops publishing is "off"', 'full', { publishing: false }, 'off'],
    ['an account that may not is "off"', 'selects', { allowed: false }, 'off'],
    ['otherwise unchanged', 'split', {}, 'split'],
  ] as const)('%s', (_, mode, change, expected) => {
    expect(adjustOriginals(mode as OriginalsMode, { ...allowed, ...change })).toBe(expected);
  });

  it('options are disabled as the choices require', () => {
    const disabled = (change: Partial<typeof allowed>) =>
      (['off', 'full', 'split', 'selects'] as const).filter((mode) => originalsDisabled(mode, { ...allowed, ...change }));
    expect(disabled({})).toEqual([]);
    expect(disabled({ allowed: false })).toEqual(['full', 'split', 'selects']);
    expect(disabled({ aiCull: false })).toEqual(['split', 'selects']);
    expect(disabled({ selectFirst: true })).toEqual(['full', 'split']);
  });

  it('needs the service capability and a plan with RAW, and says which is missing', () => {
    expect(originalsReason(withPlan([], { raw: true }))).toBe(NO_ORIGINALS_SERVER);
    expect(originalsReason(withPlan(['originals_archive'], { raw: false }))).toBe(NO_ORIGINALS_PLAN);
    expect(originalsReason(withPlan(['originals_archive'], { raw: true }))).toBeNull();
  });
});

describe('what the plan publishes', () => {
  it('RAW-only photos are left out on a plan without RAW; the JPEG of a pair publishes', () => {
    const card = summary({ photos: 220, pairs: 50, rawOnly: 120 });
    expect(photosToPublish(card, withPlan([], { raw: false }))).toBe(50);
    expect(photosToPublish(card, withPlan([], { raw: true }))).toBe(170);
  });

  it('video state: the service first, then the plan', () => {
    expect(videoState(withPlan([], { video: true }))).toBe('server');
    expect(videoState(withPlan(['video_publish'], { video: true }))).toBe('publish');
    expect(videoState(withPlan(['video_publish'], { video: false }))).toBe('plan');
  });
});
