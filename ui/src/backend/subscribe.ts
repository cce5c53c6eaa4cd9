import { useEffect, useRef } from 'react';
import type { UnlistenFn } from '../shell/types';

/**
 * Subscribes for as long as the component lives. A teardown that comes before the subscription has
 * resolved still unsubscribes, as soon as the unsubscribe function arrives.
 */
export function useSubscription<H>(
  subscribe: (handler: H) => Promise<UnlistenFn>,
  handler: H,
): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    let cancelled = false;
    let unlisten: UnlistenFn | null = null;
    const forward = ((...args: unknown[]) =>
      (latest.current as (...a: unknown[]) => void)(...args)) as unknown as H;
    subscribe(forward).then(
      (stop) => {
        if (cancelled) stop();
        else unlisten = stop;
      },
      (err) => console.error('subscription failed:', err),
    );
    return () => {
      cancelled = true;
      unlisten?.();
    };
  }, [subscribe]);
}
