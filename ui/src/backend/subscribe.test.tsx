import { render } from '@testing-library/react';
import { act } from 'react';
import { describe, expect, it } from 'vitest';
import { FakeBackend } from './fake';
import { useSubscription } from './subscribe';
import type { Snapshot } from './types';

function Listener({ fake, seen }: { fake: FakeBackend; seen: string[] }) {
  useSubscription(fake.api.onProgress, (snapshot: Snapshot) => seen.push(snapshot.jobId));
  return null;
}

describe('useSubscription', () => {
  it('leaves no listener when torn down before the subscription resolved', async () => {
    const fake = new FakeBackend();
    let release!: () => void;
    fake.listenGate = new Promise((resolve) => (release = resolve));
    const view = render(<Listener fake={fake} seen={[]} />);
    view.unmount();
    await act(async () => release());
    expect(fake.listenerCount('job-progress')).toBe(0);
  });

  it('delivers while mounted and unsubscribes at teardown', async () => {
    const fake = new FakeBackend();
    const seen: string[] = [];
    const view = render(<Listener fake={fake} seen={seen} />);
    await act(async () => {});
    fake.emit('job-progress', { jobId: 'one' });
    view.unmount();
    fake.emit('job-progress', { jobId: 'two' });
    expect(seen).toStrictEqual(['one']);
    expect(fake.listenerCount('job-progress')).toBe(0);
  });
});
