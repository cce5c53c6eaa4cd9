// What the photo search overlay derives from the index status and from a search's answers.

import type { SearchHit, SearchIndexState, SearchStatus } from '../backend/types';
import { formatCount } from '../lib/format';

/** Photos that a search can find: the sum of the indexed photos over the searched folders. */
export const searchableCount = (status: SearchStatus | null) =>
  (status?.folders ?? []).reduce((sum, folder) => sum + folder.indexed, 0);

/** The indexer works (or waits behind a copy job) and can be stopped. */
export const indexBusy = (status: SearchStatus | null) =>
  status !== null && ['indexing', 'scanning', 'paused'].includes(status.index.state);

/** The index line's text, its tone and the bar's percentage; null when there is nothing to say. */
export function indexLine(index: SearchIndexState): { text: string; failed: boolean; percent: number | null } | null {
  switch (index.state) {
    case 'scanning':
      return { text: 'Looking for new, changed and deleted photos…', failed: false, percent: null };
    case 'indexing': {
      const seconds = ((index.total - index.done) * index.perPhotoMs) / 1000;
      const left = seconds > 90 ? `about ${formatCount(Math.round(seconds / 60))} min left` : 'almost done';
      return {
        text: `Indexing ${formatCount(index.done)} of ${formatCount(index.total)} · ${left} · runs in the background, vedeve jobs come first`,
        failed: false,
        percent: Math.round((index.done / Math.max(1, index.total)) * 100),
      };
    }
    case 'paused':
      return {
        text: `Paused at ${formatCount(index.done)} of ${formatCount(index.total)} while an vedeve job runs. Indexing continues when it finishes.`,
        failed: false,
        percent: null,
      };
    case 'failed':
      return { text: index.message, failed: true, percent: null };
    default:
      return null;
  }
}

export const WEAK_CAPTION = 'No close matches in your folders. These are the closest photos:';
export const NOTHING_FOUND = 'No photos found. Try other words, or add the folder that holds them.';

/** Close hits when there are any, else every hit, flagged as weak so the caption can say so. */
export function closeOrAll(hits: SearchHit[]): { hits: SearchHit[]; onlyWeak: boolean } {
  const strong = hits.filter((hit) => !hit.weak);
  return strong.length > 0 ? { hits: strong, onlyWeak: false } : { hits, onlyWeak: true };
}

export interface SelectGroup {
  jobId: string | null;
  title: string;
  hits: SearchHit[];
}

/** Selects grouped by job in the order each job first occurs; hits without a job form one group. */
export function selectGroups(hits: SearchHit[]): SelectGroup[] {
  const groups = new Map<string | null, SelectGroup>();
  for (const hit of hits) {
    let group = groups.get(hit.jobId);
    if (!group) groups.set(hit.jobId, (group = { jobId: hit.jobId, title: hit.jobName || 'Cull job', hits: [] }));
    group.hits.push(hit);
  }
  return [...groups.values()];
}
