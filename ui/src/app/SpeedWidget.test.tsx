import { act, fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { NOT_BUILT } from '../backend/api';
import { FakeBackend } from '../backend/fake';
import { SpeedWidget } from './SpeedWidget';

async function testWith(fake: FakeBackend) {
  render(<SpeedWidget backend={fake.api} liveUploadRate={null} />);
  fireEvent.click(screen.getByRole('button', { name: 'Test internet speed' }));
  await act(async () => {});
}

describe('speed indicator after a failed test', () => {
  it.each([
    ['the service could not be reached', 'Speed test could not reach the internet: Could not connect to 127.0.0.1', 'No internet · retry'],
    ['the test crashed', 'Speed test crashed: worker gone', 'Speed test failed · retry'],
    ['the shell refused the call', 'The desktop shell refused the call (HTTP 401).', 'Speed test failed · retry'],
  ])('%s: the cause in the label, the error in the tooltip, and a retry', async (_name, error, label) => {
    const fake = new FakeBackend().fail('speed_test', error);
    await testWith(fake);
    const retry = screen.getByRole('button', { name: label });
    expect(retry.getAttribute('title')).toBe(`${error}\nClick to test again`);

    fake.answer('speed_test', { pingMs: 12.4, downloadMbps: 80, uploadMbps: 25 });
    fireEvent.click(retry);
    await act(async () => {});
    expect(fake.callsOf('speed_test')).toHaveLength(2);
    expect(screen.queryByText(label)).toBeNull();
  });

  it('a build without the speed test says it is unavailable, never that there is no internet', async () => {
    await testWith(new FakeBackend().fail('speed_test', NOT_BUILT));
    const shown = screen.getByText('Speed test unavailable');
    expect(shown.getAttribute('title')).toBe(NOT_BUILT);
    expect(screen.queryByText(/No internet/)).toBeNull();
    expect(screen.queryByRole('button')).toBeNull();
  });
});
