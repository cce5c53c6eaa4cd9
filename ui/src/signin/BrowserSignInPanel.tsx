import { CircleCheck, Download, Globe, Hourglass, ShieldCheck } from 'lucide-react';
import type { LucideIcon } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import markUrl from '../assets/vuskfolio-mark.png';
import { Button } from '../components/Button';
import { NamedIcon } from '../components/icons';
import { StudioWordmark } from '../components/StudioWordmark';

export interface BrowserSignInPanelProps {
  userCode: string;
  /** The approved account's studio; none while the approval is awaited. */
  studio: string | null;
  onReopen: () => void;
  onCancel: () => void;
  onContinue: () => void;
}

/** How long the code chip shows its check mark after a copy. */
export const COPIED_MS = 1500;

function Glyph({ icon: Shape }: { icon: LucideIcon }) {
  return <Shape className="signin-glyph" size="1em" strokeWidth={2} aria-hidden="true" focusable="false" />;
}

/** The browser sign-in in progress: waiting for the approval in the system browser, then approved. */
export function BrowserSignInPanel({ userCode, studio, onReopen, onCancel, onContinue }: BrowserSignInPanelProps) {
  const approved = studio !== null;
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<number | undefined>(undefined);
  const actions = useRef<HTMLDivElement>(null);

  useEffect(() => () => window.clearTimeout(copiedTimer.current), []);

  // The approval reaches the frame only through "Start vedeveing", so it takes the focus.
  useEffect(() => {
    if (approved) actions.current?.querySelector('button')?.focus();
  }, [approved]);

  const copyCode = () => {
    // Without a clipboard, or when the copy is refused, the chip simply stays as it is.
    const clipboard = navigator.clipboard;
    if (!clipboard) return;
    clipboard.writeText(userCode).then(
      () => {
        window.clearTimeout(copiedTimer.current);
        setCopied(true);
        copiedTimer.current = window.setTimeout(() => setCopied(false), COPIED_MS);
      },
      () => {},
    );
  };

  return (
    <section className="signin-panel" data-state={approved ? 'approved' : 'waiting'} aria-labelledby="signin-panel-title">
      <p className="vusk-eyebrow signin-panel__eyebrow">
        <span className={approved ? 'dot dot-success' : 'dot dot-accent pulse'} />
        {approved ? 'Connected to VuskFolio' : 'Connecting to VuskFolio'}
      </p>

      <div className="signin-diagram">
        <div className="signin-diagram__tile">
          <span className="signin-diagram__icon">
            <img src={markUrl} alt="" width={32} height={32} />
            <span className="signin-diagram__badge">
              <Glyph icon={Download} />
            </span>
          </span>
          <span className="signin-diagram__name">VuskVedeve</span>
        </div>
        <div className="signin-diagram__link" aria-hidden="true">
          <span className="signin-diagram__line" />
          <span className="signin-diagram__packet" />
          <span className="signin-diagram__packet" />
          <span className="signin-diagram__packet" />
          <span className="signin-diagram__hub">{approved ? <NamedIcon name="check" /> : <Glyph icon={Globe} />}</span>
        </div>
        <div className="signin-diagram__tile">
          <span className="signin-diagram__icon">
            <img src={markUrl} alt="" width={32} height={32} />
          </span>
          <span className="signin-diagram__name">
            <StudioWordmark />
          </span>
        </div>
      </div>

      <h1 id="signin-panel-title" className="signin-panel__title">
        {approved ? 'You are connected' : 'Continue in your browser'}
      </h1>
      <p className="signin-panel__subtitle">
        {approved
          ? `VuskVedeve can now publish into ${studio}.`
          : 'Sign in with Google in the browser window that just opened, then approve VuskVedeve.'}
      </p>

      {!approved && (
        <div className="signin-code">
          <p className="signin-code__label">
            <Glyph icon={ShieldCheck} />
            Approval code
          </p>
          <button
            type="button"
            className="signin-code__chip"
            title="Copy the code"
            aria-label={`Copy approval code ${userCode}`}
            onClick={copyCode}
          >
            <span className="signin-code__value">{userCode}</span>
            <NamedIcon name={copied ? 'check' : 'copy'} />
          </button>
          <p className="signin-code__hint">Check it matches the code on the approval page in your browser.</p>
        </div>
      )}

      <p className="signin-panel__status" role="status">
        {approved ? (
          <>
            <Glyph icon={CircleCheck} />
            <span>Approved in your browser · studio {studio}</span>
          </>
        ) : (
          <>
            <Glyph icon={Hourglass} />
            <span>Waiting for approval</span>
            <span className="signin-dots" aria-hidden="true">
              <span />
              <span />
              <span />
            </span>
          </>
        )}
      </p>

      <div className="signin-panel__actions" ref={actions}>
        {approved ? (
          <Button variant="primary" size="large" fullWidth onClick={onContinue}>
            Start vedeveing
            <NamedIcon name="arrowForward" />
          </Button>
        ) : (
          <>
            <Button variant="secondary" size="large" fullWidth icon="openInNew" onClick={onReopen}>
              Reopen browser
            </Button>
            <Button variant="ghost" fullWidth onClick={onCancel}>
              Cancel
            </Button>
          </>
        )}
      </div>
    </section>
  );
}
