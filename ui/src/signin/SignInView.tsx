import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent, FormEvent } from 'react';
import markUrl from '../assets/vuskfolio-mark.png';
import type { BackendApi } from '../backend/api';
import type { Account, BrowserSignIn, Workspace } from '../backend/types';
import { Button } from '../components/Button';
import { NamedIcon } from '../components/icons';
import { SelectMenu } from '../components/SelectMenu';
import { StudioWordmark } from '../components/StudioWordmark';
import { BrowserSignInPanel } from './BrowserSignInPanel';
import { GoogleLogo } from './GoogleLogo';
import './signin.css';

export interface SignInProps {
  backend: BackendApi;
  /** The text of a failed account load at start, shown in the form's alert. */
  initialError: string | null;
  onSignedIn: (account: Account) => void;
}

/** Between the answer to one approval poll and the next request. */
export const POLL_INTERVAL_MS = 2000;
export const EXPIRED_TEXT = 'The browser sign-in expired. Try again.';

type AccountPage = 'forgot-password' | 'signup' | 'privacy' | 'terms';

/**
 * The page shown while nobody is signed in to VuskFolio: e-mail and password with a studio choice
 * when the account can publish to several, or the browser sign-in with an approval code. The typed
 * password lives in this component's state alone and goes nowhere but the "sign_in" call.
 */
export function SignInView({ backend, initialError, onSignedIn }: SignInProps) {
  const [email, setEmail] = useState('');
  const [password, setPassword] = useState('');
  const [showPassword, setShowPassword] = useState(false);
  const [workspaces, setWorkspaces] = useState<Workspace[] | null>(null);
  const [workspaceId, setWorkspaceId] = useState('');
  const [browserSignIn, setBrowserSignIn] = useState<BrowserSignIn | null>(null);
  const [approvedAccount, setApprovedAccount] = useState<Account | null>(null);
  const [error, setError] = useState<string | null>(initialError);
  const [submitting, setSubmitting] = useState(false);
  const mounted = useRef(true);
  const starting = useRef(false);

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // One chain of single polls while the approval is awaited. Each wait starts when the previous
  // answer has arrived; leaving the panel cancels the pending wait and drops a late answer.
  useEffect(() => {
    if (!browserSignIn || approvedAccount) return;
    let live = true;
    let timer: number | undefined;
    const expiresAt = Date.parse(browserSignIn.expiresAt);
    const poll = async () => {
      if (!live) return;
      if (expiresAt < Date.now()) {
        setBrowserSignIn(null);
        setError(EXPIRED_TEXT);
        return;
      }
      try {
        const account = await backend.pollBrowserSignIn(browserSignIn.deviceCode);
        if (!live) return;
        if (account) setApprovedAccount(account);
        else timer = window.setTimeout(poll, POLL_INTERVAL_MS);
      } catch (err) {
        if (!live) return;
        setBrowserSignIn(null);
        setError(String(err));
      }
    };
    timer = window.setTimeout(poll, POLL_INTERVAL_MS);
    return () => {
      live = false;
      window.clearTimeout(timer);
    };
  }, [backend, browserSignIn, approvedAccount]);

  // Changing the credentials clears the alert and restarts the studio choice.
  const edit = (set: (value: string) => void) => (event: ChangeEvent<HTMLInputElement>) => {
    set(event.target.value);
    setError(null);
    setWorkspaces(null);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (submitting) return;
    setSubmitting(true);
    setError(null);
    try {
      const result = await backend.signIn(email, password, workspaces && workspaceId ? workspaceId : null);
      if (!mounted.current) return;
      if (result.account) {
        onSignedIn(result.account);
        return;
      }
      const offered = result.workspaces ?? [];
      setWorkspaces(offered);
      setWorkspaceId(offered[0]?.id ?? '');
    } catch (err) {
      if (!mounted.current) return;
      setError(String(err));
    }
    setSubmitting(false);
  };

  const startBrowserSignIn = async () => {
    if (starting.current) return;
    starting.current = true;
    setError(null);
    try {
      const started = await backend.startBrowserSignIn();
      if (mounted.current) setBrowserSignIn(started);
    } catch (err) {
      if (mounted.current) setError(String(err));
    } finally {
      starting.current = false;
    }
  };

  const reopenBrowser = () => {
    if (!browserSignIn) return;
    // A failure waits in the alert for the user's return to the form.
    backend.reopenBrowserSignIn(browserSignIn.userCode).catch((err: unknown) => {
      if (mounted.current) setError(String(err));
    });
  };

  const openPage = (page: AccountPage) => {
    backend.openAccountPage(page).catch(() => {});
  };

  const legal = (
    <p className="signin__legal">
      <span>© VuskFolio. All rights reserved.</span>
      <span className="signin__legal-links">
        <Button variant="link" onClick={() => openPage('privacy')}>
          Privacy
        </Button>
        <span aria-hidden="true">·</span>
        <Button variant="link" onClick={() => openPage('terms')}>
          Terms
        </Button>
      </span>
    </p>
  );

  if (browserSignIn) {
    return (
      <div className="signin" data-view="signin">
        <div className="signin__column">
          <BrowserSignInPanel
            userCode={browserSignIn.userCode}
            studio={approvedAccount ? approvedAccount.workspace.name : null}
            onReopen={reopenBrowser}
            onCancel={() => setBrowserSignIn(null)}
            onContinue={() => approvedAccount && onSignedIn(approvedAccount)}
          />
          {legal}
        </div>
      </div>
    );
  }

  return (
    <div className="signin" data-view="signin">
      <div className="signin__column">
        <div className="signin__brand">
          <img src={markUrl} alt="" width={32} height={32} />
          <StudioWordmark />
        </div>
        <div className="signin__head">
          <h1 className="signin__title">
            Sign in to <StudioWordmark inline />
          </h1>
          <p className="signin__subtitle">Your studio, galleries and client selections.</p>
        </div>

        {error && (
          <div className="signin__alert" role="alert">
            <NamedIcon name="info" />
            <span>{error}</span>
          </div>
        )}

        {/* The inputs carry no names: the form is never sent natively, so the password can never
            end up in an address. */}
        <form className="signin__form" onSubmit={submit}>
          <div className="signin__field">
            <label className="vusk-field__label" htmlFor="login-email">
              Email address
            </label>
            <input
              id="login-email"
              className="vusk-input signin__input"
              type="email"
              autoComplete="username"
              required
              value={email}
              disabled={submitting}
              onChange={edit(setEmail)}
            />
          </div>
          <div className="signin__field">
            <div className="signin__label-row">
              <label className="vusk-field__label" htmlFor="login-password">
                Password
              </label>
              <Button variant="link" onClick={() => openPage('forgot-password')}>
                Forgot password?
              </Button>
            </div>
            <div className="signin__password">
              <input
                id="login-password"
                className="vusk-input signin__input"
                type={showPassword ? 'text' : 'password'}
                autoComplete="current-password"
                required
                value={password}
                disabled={submitting}
                onChange={edit(setPassword)}
              />
              <Button
                variant="ghost"
                size="small"
                className="signin__toggle"
                icon={showPassword ? 'visibilityOff' : 'view'}
                aria-label={showPassword ? 'Hide password' : 'Show password'}
                title={showPassword ? 'Hide password' : 'Show password'}
                aria-pressed={showPassword}
                disabled={submitting}
                onClick={() => setShowPassword(!showPassword)}
              />
            </div>
          </div>
          {workspaces && (
            <SelectMenu
              id="login-studio"
              label="Studio"
              className="signin__studio"
              value={workspaceId}
              options={workspaces.map((workspace) => ({ value: workspace.id, label: workspace.name }))}
              disabled={submitting}
              onChange={setWorkspaceId}
            />
          )}
          <Button type="submit" variant="primary" size="large" fullWidth loading={submitting}>
            {submitting ? 'Signing in…' : workspaces ? 'Continue' : 'Sign in'}
          </Button>
        </form>

        <div className="signin__divider">
          <span>or</span>
        </div>
        <Button variant="secondary" size="large" fullWidth className="signin__google" onClick={startBrowserSignIn}>
          <GoogleLogo />
          Continue with Google
        </Button>

        <p className="signin__footer">
          <span>
            New to <StudioWordmark inline />?
          </span>{' '}
          <Button variant="link" onClick={() => openPage('signup')}>
            Create an account
          </Button>
        </p>
        {legal}
      </div>
    </div>
  );
}
