// What the cull waits for while one of its models can't run: scoring needs the similarity model,
// the Vusk AI verdicts need the judge model. The screen then says which model it is and how it
// stands (not downloaded, downloading with its bytes, failed with the reason) instead of a promise
// of scoring that can't start.

import type { CullCounts, CullModelState, CullView } from '../backend/types';
import { formatBytes } from '../lib/format';

export type CullModelRole = keyof CullView['models'];

const MODEL_NAMES: Record<CullModelRole, string> = { similarity: 'similarity model', judge: 'judge model' };

/** A model that isn't ready, as one line and, while it downloads, a percentage for its bar. */
export interface ModelWait {
  role: CullModelRole;
  text: string;
  percent: number | null;
}

/** The line for a model in `state`; null when it is ready. */
export function modelWait(role: CullModelRole, state: CullModelState): ModelWait | null {
  const name = MODEL_NAMES[role];
  switch (state.state) {
    case 'ready':
      return null;
    case 'notDownloaded':
      return { role, text: `The ${name} isn’t downloaded yet`, percent: null };
    case 'failed':
      return { role, text: `The ${name} couldn’t be downloaded: ${state.message}`, percent: null };
    case 'downloading':
      // Before its first report a download knows no size yet.
      if (state.total <= 0) return { role, text: `Downloading the ${name}…`, percent: 0 };
      return {
        role,
        text: `Downloading the ${name} · ${formatBytes(state.done)} of ${formatBytes(state.total)}`,
        percent: Math.min(100, Math.round((state.done / state.total) * 100)),
      };
  }
}

/** The model that holds up scoring: photos wait and the similarity model isn't ready. */
export function scoringWait(counts: CullCounts, models: CullView['models']): ModelWait | null {
  return counts.pending > 0 ? modelWait('similarity', models.similarity) : null;
}

/** The model that holds up the verdicts: photos are (or will be) waiting for one and the judge model isn't ready. */
export function judgeWait(counts: CullCounts, models: CullView['models']): ModelWait | null {
  return counts.judging > 0 || counts.pending > 0 ? modelWait('judge', models.judge) : null;
}
