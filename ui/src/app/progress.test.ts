import { describe, expect, it } from 'vitest';
import type { Snapshot } from '../backend/types';
import { initials, jobProgress, jobStateLabel, jobTone, rateTone, storageFigures } from './progress';
import { snapshot } from '../test/snapshots';

describe('job progress', () => {
  it('averages copies and uploads', () => {
    const s = snapshot({ uploadsEnabled: true, verified: 40, total: 80, uploadsDone: 10, photos: 20 });
    expect(jobProgress(s)).toBe(0.5);
    expect(jobProgress({ ...s, uploadsEnabled: false })).toBe(0.5);
    expect(jobProgress(snapshot({ uploadsEnabled: true, verified: 80, total: 80, uploadsDone: 0, photos: 20 }))).toBe(0.5);
    expect(jobProgress(snapshot({ total: 0, verified: 0 }))).toBe(0);
  });

  it.each<[string, Partial<Snapshot> | undefined, string, string]>([
    ['no snapshot', undefined, 'neutral', ''],
    ['complete', { status: 'complete' }, 'success', 'Done'],
    ['attention', { status: 'attention' }, 'danger', 'Check'],
    ['queued', { status: 'queued' }, 'neutral', 'Queued'],
    ['paused', { status: 'paused', running: true, paused: true }, 'neutral', 'Paused'],
    ['running', { status: 'running', running: true }, 'accent', '33%'],
    ['stopped', { status: 'stopped' }, 'neutral', 'Stopped'],
  ])('%s', (_name, fields, tone, label) => {
    const s = fields && { ...snapshot({ verified: 1, total: 3 }), ...fields };
    expect(jobTone(s)).toBe(tone);
    expect(jobStateLabel(s)).toBe(label);
  });
});

describe('indicators', () => {
  it.each([
    [25, 'success', 'Good for uploading'],
    [20, 'success', 'Good for uploading'],
    [5, 'warning', 'Uploads will be slow'],
    [4.9, 'danger', 'Too slow for live uploads'],
  ])('rate %s Mbps', (mbps, tone, label) => expect(rateTone(mbps)).toStrictEqual({ tone, label }));

  it.each([
    [81e9, 100e9, 'warning', 'VuskFolio · 81 GB of 100 GB'],
    [96e9, 100e9, 'danger', 'VuskFolio · 96 GB of 100 GB'],
    [1.25e9, 2e12, null, 'VuskFolio · 1.3 GB of 2 TB'],
    [-4, 512e9, null, 'VuskFolio · 0 GB of 512 GB'],
  ])('storage %s of %s', (used, total, tone, label) => {
    const figures = storageFigures({ usedBytes: used, totalBytes: total }, 'Pro')!;
    expect(figures.tone).toBe(tone);
    expect(figures.label).toBe(label);
    expect(figures.tooltip).toMatch(/ bytes · \d+\.\d% · Pro plan$/);
  });

  it('hides storage without a total', () => {
    expect(storageFigures({ usedBytes: 1, totalBytes: 0 }, null)).toBeNull();
    expect(storageFigures(null, null)).toBeNull();
  });

  it.each([
    ['Anna Maria Berg', 'AM'],
    ['  zoë  ', 'Z'],
    ['anna@example.com', 'A'],
  ])('initials of %s', (name, text) => expect(initials(name)).toBe(text));
});
