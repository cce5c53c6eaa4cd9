// How far a culled job has come: the five counter cells of the cull screen, the time-left estimate
// each progressing counter keeps from its own samples, and the check that the judge on the graphics
// processor runs slower than usual. Time comes from the caller, so tests run on a clock of their own.

import type { CullCounts, CullView, HandoffStatus, Snapshot } from '../backend/types';
import { formatCount, formatDuration, formatTimeLeft } from '../lib/format';
import { judgeWait, scoringWait } from './modelWait';

export type Tone = 'success' | 'accent' | 'warning';

export interface CullStatCell {
  label: string;
  value: number;
  total: number | null;
  note: string;
  tone: Tone;
  detail: string | null;
  hint: string | null;
}

interface Sample {
  at: number;
  done: number;
}

const ESTIMATE_WINDOW_MS = 300_000;

/** Time left from the oldest and newest of a counter's samples over the last five minutes. */
export class ProgressEstimate {
  private samples: Sample[] = [];

  /** Seconds left, or null while there is no estimate. */
  update(now: number, done: number, total: number): number | null {
    const last = this.samples[this.samples.length - 1];
    if (last && done < last.done) this.samples = [];
    const newest = this.samples[this.samples.length - 1];
    if (!newest || newest.done !== done) this.samples.push({ at: now, done });
    while (this.samples.length > 2 && now - this.samples[0].at > ESTIMATE_WINDOW_MS) this.samples.shift();
    if (done >= total || this.samples.length < 2) return null;
    const oldest = this.samples[0];
    const latest = this.samples[this.samples.length - 1];
    const span = (latest.at - oldest.at) / 1000;
    if (span < 20 || latest.done <= oldest.done) return null;
    return (total - done) / ((latest.done - oldest.done) / span);
  }
}

const SLOW_WINDOW_MS = 70_000;
const SLOW_RESAMPLE_MS = 10_000;

/** Whether the judge on the graphics processor gives verdicts slower than usual. */
export class SlowJudgeCheck {
  private samples: Sample[] = [];

  get sampling(): boolean {
    return this.samples.length > 0;
  }

  /** Takes a sample when the counts change (or a sample has aged). */
  update(now: number, judged: number, judging: number): void {
    if (judging <= 0) {
      this.samples = [];
      return;
    }
    const last = this.samples[this.samples.length - 1];
    if (!last || last.done !== judged || now - last.at >= SLOW_RESAMPLE_MS) this.samples.push({ at: now, done: judged });
    while (this.samples.length > 1 && now - this.samples[0].at > SLOW_WINDOW_MS) this.samples.shift();
  }

  slow(now: number, judging: number, onGpu: boolean): boolean {
    if (!onGpu || judging <= 0 || this.samples.length < 2) return false;
    const oldest = this.samples[0];
    const span = (now - oldest.at) / 1000;
    if (span < 60) return false;
    const growth = this.samples[this.samples.length - 1].done - oldest.done;
    return growth <= 0 || span / growth > 4;
  }
}

const percent = (value: number, total: number) => (total > 0 ? Math.round((value * 100) / total) : 0);
const seconds = (from: string | null, to: string | null) =>
  from !== null && to !== null ? (Date.parse(to) - Date.parse(from)) / 1000 : null;

export interface CounterInput {
  counts: CullCounts;
  /** A model that isn't ready takes the note of the counter that waits for it. */
  models: CullView['models'];
  snapshot: Snapshot;
  handoff: HandoffStatus | null;
  /** Seconds left of scoring and of judging, where an estimate exists. */
  scoringLeft: number | null;
  judgingLeft: number | null;
  judgeSlow: boolean;
}

export function cullCells({ counts, models, snapshot, handoff, scoringLeft, judgingLeft, judgeSlow }: CounterInput): CullStatCell[] {
  const drive = snapshot.destinations[0];
  const copied = drive ? drive.verified : snapshot.counts.previewsDone;
  const toCopy = drive ? drive.total : snapshot.counts.photos;
  const copyDetail = toCopy > 0 ? `${percent(copied, toCopy)}%` : null;

  let copy: CullStatCell;
  if (snapshot.selectFirst) {
    let note = 'Nothing copied yet · pick, then copy your selects';
    if (handoff?.copyRequested) note = copied < toCopy ? 'Copying your selects from the card' : 'Every select is on the drive';
    copy = { label: 'Selects copied', value: copied, total: toCopy, note, tone: 'success', detail: copyDetail, hint: null };
  } else {
    let note = 'Copy complete';
    if (snapshot.running && copied < toCopy) note = 'Copying from the card';
    else if (snapshot.activeSeconds) note = `Copied in ${formatDuration(snapshot.activeSeconds)}`;
    copy = { label: 'Copied', value: copied, total: toCopy, note, tone: 'success', detail: copyDetail, hint: null };
  }

  let scoredNote: string;
  const scoredIn = seconds(counts.startedAt, counts.scoredAt);
  const scoringModel = scoringWait(counts, models);
  if (scoringModel) scoredNote = scoringModel.text;
  else if (counts.pending > 0) {
    scoredNote = `${formatCount(counts.pending)} photos still to score`;
    if (scoringLeft !== null) scoredNote += ` · ${formatTimeLeft(scoringLeft)} left`;
  } else if (scoredIn !== null) scoredNote = `Done in ${formatDuration(scoredIn)}`;
  else scoredNote = 'Every photo scored';
  const unsupported = snapshot.counts.unsupported;
  const unsupportedHint =
    unsupported > 0
      ? `${formatCount(unsupported)} card ${unsupported === 1 ? 'file isn’t a photo' : 'files aren’t photos'} ${snapshot.selectFirst ? '(not culled)' : '(copied, not culled)'}`
      : null;
  const scored: CullStatCell = {
    label: 'AI culled',
    value: counts.scored,
    total: counts.photos,
    note: scoredNote,
    tone: 'accent',
    detail: `${percent(counts.scored, counts.photos)}%`,
    hint: unsupportedHint,
  };

  const judgeTotal = counts.judged + counts.judging;
  let judgeNote: string;
  const judgedIn = seconds(counts.startedAt, counts.doneAt);
  const judgeModel = judgeWait(counts, models);
  if (judgeModel) judgeNote = judgeModel.text;
  else if (counts.pending > 0 || counts.scored === 0) judgeNote = 'Waiting for scoring';
  else if (counts.judging > 0) {
    judgeNote = 'Checking moments';
    if (judgingLeft !== null) judgeNote += ` · ${formatTimeLeft(judgingLeft)} left`;
    judgeNote += ' · more may be added';
  } else if (judgedIn !== null) judgeNote = `Done in ${formatDuration(judgedIn)}`;
  else judgeNote = 'Every moment checked';
  let judgeHint: string | null = null;
  // Where the judge runs says nothing while it can't run at all.
  if (counts.judging > 0 && !judgeModel) {
    if (!counts.judgeOnGpu) judgeHint = 'Running on the processor (no GPU)';
    else if (judgeSlow) judgeHint = 'Slower than usual · another app may be using the graphics card';
  }
  const judge: CullStatCell = {
    label: 'Vusk AI',
    value: counts.judged,
    total: judgeTotal > 0 ? judgeTotal : null,
    note: judgeNote,
    tone: 'accent',
    detail: judgeTotal > 0 ? `${percent(counts.judged, judgeTotal)}%` : null,
    hint: judgeHint,
  };

  return [
    copy,
    scored,
    judge,
    { label: 'Keepers', value: counts.keepers, total: counts.scored, note: `${percent(counts.keepers, counts.scored)}% of scored`, tone: 'success', detail: null, hint: null },
    { label: 'Needs a look', value: counts.look, total: counts.scored, note: 'Quick review queue', tone: 'warning', detail: null, hint: null },
  ];
}
