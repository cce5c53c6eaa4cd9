import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App } from '../app/App';
import { FakeBackend } from '../backend/fake';
import type { Account, BrowserSignIn } from '../backend/types';
import { account } from '../test/accounts';
import { deferred } from '../test/pickers';
import { EXPIRED_TEXT, SignInView } from './SignInView';

const NO_STUDIO = 'This account has no studio you can publish to. Ask the studio owner for editor access.';
const OFFLINE = "We couldn't reach VuskFolio. Check your connection and try again.";

function setup(fake: FakeBackend, initialError: string | null = null) {
  const signedIn: Account[] = [];
  const view = render(<SignInView backend={fake.api} initialError={initialError} onSignedIn={(a) => signedIn.push(a)} />);
  return { signedIn, view };
}

const emailInput = () => screen.getByLabelText('Email address') as HTMLInputElement;
const passwordInput = () => screen.getByLabelText('Password') as HTMLInputElement;
const toggle = () => screen.getByRole('button', { name: /^(Show|Hide) password$/ });
const submitButton = () => screen.getByRole('button', { name: /^(Sign in|Continue|Signing in…)$/ });
const studio = () => screen.queryByRole('button', { name: 'Studio' });
const alertText = () => screen.queryByRole('alert')?.textContent ?? null;

function type(input: HTMLInputElement, value: string) {
  fireEvent.change(input, { target: { value } });
}

async function fillAndSubmit(email = 'ana@example.com', password = 'correct horse') {
  type(emailInput(), email);
  type(passwordInput(), password);
  await act(async () => fireEvent.click(submitButton()));
}

describe('password sign-in', () => {
  it('one studio signs in from the first submit, sending a null studio', async () => {
    const signed = account({ workspace: { id: 'w2', name: 'Studio A' } });
    const fake = new FakeBackend().answer('sign_in', { account: signed, workspaces: [] });
    const { signedIn } = setup(fake);
    await fillAndSubmit();
    expect(fake.callsOf('sign_in')).toStrictEqual([
      { cmd: 'sign_in', args: { email: 'ana@example.com', password: 'correct horse', workspaceId: null } },
    ]);
    expect(signedIn).toStrictEqual([signed]);
  });

  it('two studios: a choice with the first preselected, the chosen id sent, and an edit starting over', async () => {
    const studios = { account: null, workspaces: [{ id: 'a', name: 'Atelier' }, { id: 'b', name: 'Berg Studio' }] };
    const fake = new FakeBackend().answer('sign_in', studios);
    const { signedIn } = setup(fake);
    expect(studio()).toBeNull();

    await fillAndSubmit();
    expect(studio()!.dataset.value).toBe('a');
    expect(studio()!.textContent).toBe('Atelier');
    expect(submitButton().textContent).toBe('Continue');

    fireEvent.click(studio()!, { detail: 1 });
    fireEvent.click(screen.getByRole('option', { name: 'Berg Studio' }));
    await act(async () => fireEvent.click(submitButton()));

    type(passwordInput(), 'another try');
    expect(studio()).toBeNull();
    expect(submitButton().textContent).toBe('Sign in');
    await act(async () => fireEvent.click(submitButton()));

    expect(fake.callsOf('sign_in').map((call) => call.args.workspaceId)).toStrictEqual([null, 'b', null]);
    expect(fake.callsOf('sign_in')[2].args.password).toBe('another try');
    expect(signedIn).toStrictEqual([]);
  });

  it.each([
    ['the e-mail', emailInput],
    ['the password', passwordInput],
  ])('a refusal shows the back end’s text unchanged until an edit of %s', async (_, field) => {
    for (const text of [NO_STUDIO, OFFLINE]) {
      const fake = new FakeBackend().fail('sign_in', text);
      const { view } = setup(fake);
      await fillAndSubmit();
      expect(alertText()).toBe(text);
      expect(submitButton().textContent).toBe('Sign in');
      expect((submitButton() as HTMLButtonElement).disabled).toBe(false);
      type(field(), `${field().value}x`);
      expect(alertText()).toBeNull();
      view.unmount();
    }
  });

  it('disables every input and the toggle while a sign-in is under way', async () => {
    const pending = deferred<unknown>();
    const fake = new FakeBackend()
      .answer('sign_in', { account: null, workspaces: [{ id: 'a', name: 'Atelier' }, { id: 'b', name: 'Berg Studio' }] });
    setup(fake);
    await fillAndSubmit();
    fake.answer('sign_in', () => pending.promise);
    await act(async () => fireEvent.click(submitButton()));

    expect(submitButton().textContent).toBe('Signing in…');
    const controls = [emailInput(), passwordInput(), toggle(), studio()!, submitButton()] as HTMLButtonElement[];
    expect(controls.map((control) => control.disabled)).toStrictEqual([true, true, true, true, true]);

    await act(async () => pending.reject('You can no longer publish to that studio.'));
    expect(alertText()).toBe('You can no longer publish to that studio.');
    expect(controls.map((control) => control.disabled)).toStrictEqual([false, false, false, false, false]);
    expect(submitButton().textContent).toBe('Continue');
  });

  it('the toggle shows and hides the password', () => {
    setup(new FakeBackend());
    type(passwordInput(), 'secret');
    expect([passwordInput().type, toggle().getAttribute('aria-pressed')]).toStrictEqual(['password', 'false']);
    fireEvent.click(screen.getByRole('button', { name: 'Show password' }));
    expect([passwordInput().type, toggle().getAttribute('aria-pressed')]).toStrictEqual(['text', 'true']);
    fireEvent.click(screen.getByRole('button', { name: 'Hide password' }));
    expect(passwordInput().type).toBe('password');
  });

  it('a failed account load at start shows its text in the alert of the empty form', async () => {
    const fake = new FakeBackend()
      .fail('get_account', 'Credential store unavailable: the keyring is locked')
      .answer('update_status', { state: 'idle' });
    render(<App backend={fake.api} />);
    await act(async () => {});
    expect(alertText()).toBe('Credential store unavailable: the keyring is locked');
    expect([emailInput().value, passwordInput().value]).toStrictEqual(['', '']);
  });
});

describe('page links', () => {
  it.each([
    ['Forgot password?', 'forgot-password'],
    ['Create an account', 'signup'],
    ['Privacy', 'privacy'],
    ['Terms', 'terms'],
  ])('"%s" opens the "%s" page, and a failure shows nothing', async (name, page) => {
    const fake = new FakeBackend().fail('open_account_page', 'Could not open the browser: no handler');
    setup(fake);
    await act(async () => fireEvent.click(screen.getByRole('button', { name })));
    expect(fake.callsOf('open_account_page')).toStrictEqual([{ cmd: 'open_account_page', args: { page } }]);
    expect(alertText()).toBeNull();
    expect(screen.getByRole('heading', { name: 'Sign in to VuskFolio' })).toBeTruthy();
  });
});

describe('browser sign-in', () => {
  const NOW = Date.parse('2030-03-01T10:00:00Z');
  const started = (expiresInMs = 10 * 60_000): BrowserSignIn => ({
    deviceCode: 'dev-1',
    userCode: 'QX-7K2',
    expiresAt: new Date(NOW + expiresInMs).toISOString(),
  });
  const polls = (fake: FakeBackend) => fake.callsOf('poll_browser_sign_in').length;
  const advance = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  const google = () => screen.getByRole('button', { name: 'Continue with Google' });

  async function begin(fake: FakeBackend, expiresInMs?: number) {
    fake.answer('start_browser_sign_in', started(expiresInMs));
    const result = setup(fake);
    await act(async () => fireEvent.click(google()));
    return result;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(NOW);
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('polls one at a time, each 2000 ms after the previous answer arrived', async () => {
    const fake = new FakeBackend().answer(
      'poll_browser_sign_in',
      () => new Promise((resolve) => setTimeout(() => resolve(null), 1500)),
    );
    await begin(fake);
    expect(screen.getByRole('heading', { name: 'Continue in your browser' })).toBeTruthy();
    await advance(1999);
    expect(polls(fake)).toBe(0);
    await advance(1);
    expect(fake.callsOf('poll_browser_sign_in')).toStrictEqual([{ cmd: 'poll_browser_sign_in', args: { deviceCode: 'dev-1' } }]);
    // The answer arrives at 3500 ms; the next poll goes 2000 ms later, at 5500 ms.
    await advance(3499);
    expect(polls(fake)).toBe(1);
    await advance(1);
    expect(polls(fake)).toBe(2);
  });

  it.each([
    [1000, 0],
    [3000, 1],
  ])('a code that expires %i ms after the start is never polled after that (%i polls)', async (expiresInMs, sent) => {
    const fake = new FakeBackend().answer('poll_browser_sign_in', null);
    await begin(fake, expiresInMs);
    await advance(4000);
    expect(polls(fake)).toBe(sent);
    expect(alertText()).toBe(EXPIRED_TEXT);
    expect(screen.getByRole('heading', { name: 'Sign in to VuskFolio' })).toBeTruthy();
    await advance(10_000);
    expect(polls(fake)).toBe(sent);
  });

  it.each(['cancel', 'unmount'])('leaving the panel (%s) during a poll drops its late answer and ends the chain', async (how) => {
    const answer = deferred<Account | null>();
    const fake = new FakeBackend().answer('poll_browser_sign_in', () => answer.promise);
    const { signedIn, view } = await begin(fake);
    await advance(2000);
    expect(polls(fake)).toBe(1);
    if (how === 'cancel') fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    else view.unmount();
    await act(async () => answer.resolve(account()));
    await advance(10_000);
    expect(polls(fake)).toBe(1);
    expect(signedIn).toStrictEqual([]);
    expect(screen.queryByText('You are connected')).toBeNull();
    if (how === 'cancel') {
      expect(screen.getByRole('heading', { name: 'Sign in to VuskFolio' })).toBeTruthy();
      expect(alertText()).toBeNull();
    }
  });

  it('Cancel brings the form back with its fields as they were', async () => {
    const fake = new FakeBackend().answer('start_browser_sign_in', started()).answer('poll_browser_sign_in', null);
    setup(fake);
    type(emailInput(), 'ana@example.com');
    type(passwordInput(), 'half typed');
    await act(async () => fireEvent.click(google()));
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect([emailInput().value, passwordInput().value]).toStrictEqual(['ana@example.com', 'half typed']);
  });

  it('the approval waits for "Start vedeveing", which has the focus and hands the account over', async () => {
    const approved = account({ workspace: { id: 'w2', name: 'Studio A' } });
    const answers: Array<Account | null> = [null, approved];
    const fake = new FakeBackend().answer('poll_browser_sign_in', () => answers.shift());
    const { signedIn } = await begin(fake);
    await advance(4000);
    expect(screen.getByRole('heading', { name: 'You are connected' })).toBeTruthy();
    expect(screen.getByText('VuskVedeve can now publish into Studio A.')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toBe('Approved in your browser · studio Studio A');
    expect(screen.queryByRole('button', { name: /Copy approval code/ })).toBeNull();
    const start = screen.getByRole('button', { name: 'Start vedeveing' });
    expect(document.activeElement).toBe(start);
    await advance(10_000);
    expect(polls(fake)).toBe(2);
    expect(signedIn).toStrictEqual([]);
    fireEvent.click(start);
    expect(signedIn).toStrictEqual([approved]);
  });

  it('a failed poll goes back to the form with its text', async () => {
    const fake = new FakeBackend().fail('poll_browser_sign_in', 'Your VuskFolio approval was declined.');
    await begin(fake);
    await advance(2000);
    expect(alertText()).toBe('Your VuskFolio approval was declined.');
    await advance(10_000);
    expect(polls(fake)).toBe(1);
  });

  it('a failed start leaves the form with its text and polls nothing', async () => {
    const fake = new FakeBackend().fail('start_browser_sign_in', 'Could not open the browser: no handler for https');
    setup(fake, 'An earlier failure');
    await act(async () => fireEvent.click(google()));
    expect(alertText()).toBe('Could not open the browser: no handler for https');
    await advance(10_000);
    expect(polls(fake)).toBe(0);
  });

  it('"Reopen browser" sends the code; its failure waits in the alert for the form', async () => {
    const fake = new FakeBackend().answer('poll_browser_sign_in', null).answer('reopen_browser_sign_in', null);
    await begin(fake);
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reopen browser' })));
    fake.fail('reopen_browser_sign_in', 'Could not open the browser: no handler for https');
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Reopen browser' })));
    expect(fake.callsOf('reopen_browser_sign_in').map((call) => call.args)).toStrictEqual([{ userCode: 'QX-7K2' }, { userCode: 'QX-7K2' }]);
    expect(alertText()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(alertText()).toBe('Could not open the browser: no handler for https');
  });

  it('the code chip copies the code and shows a check mark for 1500 ms; a refused copy changes nothing', async () => {
    const writeText = vi.fn<(text: string) => Promise<void>>(() => Promise.resolve());
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const fake = new FakeBackend().answer('poll_browser_sign_in', null);
    await begin(fake);
    const chip = screen.getByRole('button', { name: 'Copy approval code QX-7K2' });
    const icon = () => chip.querySelector('.vusk-icon')!.getAttribute('data-icon');
    expect([chip.title, icon()]).toStrictEqual(['Copy the code', 'copy']);
    await act(async () => fireEvent.click(chip));
    expect(writeText).toHaveBeenCalledWith('QX-7K2');
    expect(icon()).toBe('check');
    await advance(1499);
    expect(icon()).toBe('check');
    await advance(1);
    expect(icon()).toBe('copy');

    writeText.mockImplementation(() => Promise.reject(new Error('denied')));
    await act(async () => fireEvent.click(chip));
    expect(icon()).toBe('copy');
    expect(alertText()).toBeNull();
    Reflect.deleteProperty(navigator, 'clipboard');
  });
});
