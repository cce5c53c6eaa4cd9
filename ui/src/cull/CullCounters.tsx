// The cull screen's card of five counters: copying, AI scoring, the Vusk AI judge, keepers and
// photos that need a look, with time-left estimates and the slow-judge hint.

import { useEffect, useRef, useState } from 'react';
import type { CullCounts, CullView, HandoffStatus, Snapshot } from '../backend/types';
import { formatCount } from '../lib/format';
import { ProgressEstimate, SlowJudgeCheck, cullCells } from './counters';
import type { CullStatCell } from './counters';

const SLOW_RECHECK_MS = 5000;

export interface CullCountersProps {
  counts: CullCounts;
  models: CullView['models'];
  snapshot: Snapshot;
  handoff: HandoffStatus | null;
  /** The clock in milliseconds; tests give their own. */
  now?: () => number;
}

export function CullCounters({ counts, models, snapshot, handoff, now = Date.now }: CullCountersProps) {
  const scoring = useRef(new ProgressEstimate());
  const judging = useRef(new ProgressEstimate());
  const slowCheck = useRef(new SlowJudgeCheck());
  const [scoringLeft, setScoringLeft] = useState<number | null>(null);
  const [judgingLeft, setJudgingLeft] = useState<number | null>(null);
  const [judgeSlow, setJudgeSlow] = useState(false);
  const clock = useRef(now);
  useEffect(() => {
    clock.current = now;
  });

  useEffect(() => {
    setScoringLeft(scoring.current.update(clock.current(), counts.scored, counts.scored + counts.pending));
  }, [counts.scored, counts.pending]);
  useEffect(() => {
    setJudgingLeft(judging.current.update(clock.current(), counts.judged, counts.judged + counts.judging));
  }, [counts.judged, counts.judging]);

  const { judged, judging: waiting, judgeOnGpu } = counts;
  useEffect(() => {
    const check = slowCheck.current;
    check.update(clock.current(), judged, waiting);
    setJudgeSlow(check.slow(clock.current(), waiting, judgeOnGpu));
    if (!check.sampling) return;
    const timer = setInterval(() => setJudgeSlow(check.slow(clock.current(), waiting, judgeOnGpu)), SLOW_RECHECK_MS);
    return () => clearInterval(timer);
  }, [judged, waiting, judgeOnGpu]);

  const cells = cullCells({ counts, models, snapshot, handoff, scoringLeft, judgingLeft, judgeSlow });
  return (
    <section className="cull-counters" aria-label="Cull counters">
      {cells.map((cell) => (
        <CullStat key={cell.label} cell={cell} />
      ))}
    </section>
  );
}

export function CullStat({ cell }: { cell: CullStatCell }) {
  const fill = cell.total ? Math.min(100, (cell.value * 100) / cell.total) : 0;
  return (
    <div className={`cull-stat cull-stat--${cell.tone}`} role="group" aria-label={cell.label}>
      <div className="cull-stat__head">
        <span className="cull-stat__label">{cell.label}</span>
        {cell.detail && <span className="cull-stat__detail">{cell.detail}</span>}
      </div>
      <div className="cull-stat__value">
        <span className="cull-stat__number">{formatCount(cell.value)}</span>
        {cell.total !== null && <span className="cull-stat__total"> / {formatCount(cell.total)}</span>}
      </div>
      <div className={`progress progress--${cell.tone}`} role="progressbar" aria-label={cell.label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={Math.round(fill)}>
        <span className="progress__fill" style={{ width: `${fill}%` }} />
      </div>
      <p className="caption cull-stat__note">{cell.note}</p>
      {cell.hint && <p className="caption cull-stat__hint">{cell.hint}</p>}
    </div>
  );
}
