// The hand-off state of a cull job, kept fresh while the tab follows the job, and the three
// hand-off actions. One tracker per job tab; the cull screen shares it.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { HandoffStatus, Snapshot } from '../backend/types';

/** At most one unforced read per this many milliseconds while progress events stream in. */
export const HANDOFF_PERIOD_MS = 4000;

export type HandoffAction = 'sort' | 'send' | 'copy';

export interface HandoffTracker {
  status: HandoffStatus | null;
  busy: HandoffAction | null;
  refresh: () => void;
  sort: () => void;
  send: () => void;
  copy: () => void;
}

interface TrackerInput {
  backend: BackendApi;
  jobId: string;
  snapshot: Snapshot | null;
  cullTick: number;
  enabled: boolean;
  setError: (error: string) => void;
}

export function useHandoffTracker({ backend, jobId, snapshot, cullTick, enabled, setError }: TrackerInput): HandoffTracker {
  const [status, setStatus] = useState<HandoffStatus | null>(null);
  const [busy, setBusy] = useState<HandoffAction | null>(null);
  const lastFetch = useRef(0);
  const inFlight = useRef(false);
  const live = useRef(true);
  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
    };
  }, []);

  // An answer replaces the status and a failure goes to the tab's error line, never the status.
  const take = useCallback(
    (pending: Promise<HandoffStatus>) =>
      pending.then(
        (answer) => {
          if (live.current) setStatus(answer);
        },
        (err) => {
          if (live.current) setError(String(err));
        },
      ),
    [setError],
  );

  const fetchStatus = useCallback(
    (force: boolean) => {
      if (!enabled) {
        lastFetch.current = 0;
        setStatus(null);
        return;
      }
      if (inFlight.current || (!force && document.hidden)) return;
      if (!force && Date.now() - lastFetch.current < HANDOFF_PERIOD_MS) return;
      inFlight.current = true;
      lastFetch.current = Date.now();
      take(backend.cullHandoff(jobId)).finally(() => {
        inFlight.current = false;
      });
    },
    [backend, jobId, enabled, take],
  );

  useEffect(() => {
    fetchStatus(false);
  }, [snapshot, cullTick, fetchStatus]);

  useEffect(() => {
    const onFocus = () => fetchStatus(true);
    const onVisibility = () => {
      if (!document.hidden) fetchStatus(true);
    };
    window.addEventListener('focus', onFocus);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      window.removeEventListener('focus', onFocus);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [fetchStatus]);

  const run = useCallback(
    (action: HandoffAction, call: (jobId: string) => Promise<HandoffStatus>) => {
      setBusy(action);
      take(call(jobId)).finally(() => {
        lastFetch.current = Date.now();
        if (live.current) setBusy(null);
      });
    },
    [jobId, take],
  );

  return useMemo(
    () => ({
      status,
      busy,
      refresh: () => fetchStatus(true),
      sort: () => run('sort', backend.sortCull),
      send: () => run('send', backend.sendToLightroom),
      copy: () => run('copy', backend.copySelects),
    }),
    [status, busy, fetchStatus, run, backend],
  );
}
