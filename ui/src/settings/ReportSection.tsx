// "Report and feedback": a bug report or feedback written here, optionally with the diagnostics
// report, shown exactly as it will be sent, then handed to the user's e-mail application as a
// draft to the support address (or copied to the clipboard). The program sends nothing itself.

import { useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import { Button } from '../components/Button';
import { Icon, NamedIcon } from '../components/icons';
import { ViewSwitch } from '../components/ViewSwitch';
import { VEDEVE_SUPPORT_EMAIL } from '../lib/buildSettings';
import { SwitchRow } from '../newjob/SwitchRow';
import { errorText } from './errors';
import { SettingsPanel } from './SettingsRow';

export type ReportKind = 'bug' | 'feedback';

export const TEMPLATES: Record<ReportKind, { label: string; placeholder: string; message: string }> = {
  bug: {
    label: 'Bug report',
    placeholder: 'Describe the problem in a few words',
    message: 'What happened?\n\nWhat did you expect?\n\nSteps to reproduce:\n1. ',
  },
  feedback: { label: 'Feedback', placeholder: 'What is it about?', message: '' },
};

/** The body of the draft: the message, then the diagnostics below a "---" line when there are any. */
export function reportDraft(message: string, diagnostics: string): string {
  const parts = [message.trim(), diagnostics === '' ? '' : `---\n${diagnostics}`].filter((part) => part !== '');
  return parts.join('\n\n');
}

type SendState = { state: 'idle' } | { state: 'sending' } | { state: 'sent' } | { state: 'error'; message: string };

export function ReportSection({ backend }: { backend: BackendApi }) {
  const [kind, setKind] = useState<ReportKind>('bug');
  const [subject, setSubject] = useState('');
  const [message, setMessage] = useState(TEMPLATES.bug.message);
  const [includeSystem, setIncludeSystem] = useState(false);
  const [includeErrors, setIncludeErrors] = useState(false);
  const [diagnostics, setDiagnostics] = useState('');
  const [send, setSend] = useState<SendState>({ state: 'idle' });
  const [copied, setCopied] = useState(false);
  const alive = useRef(true);
  const latest = useRef(0);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // Asked once on opening and again on every switch change; only the newest answer counts.
  useEffect(() => {
    const request = ++latest.current;
    backend.reportDiagnostics(includeSystem, includeErrors).then(
      (text) => alive.current && request === latest.current && setDiagnostics(text),
      (err) => alive.current && request === latest.current && setDiagnostics(`(Diagnostics unavailable: ${errorText(err)})`),
    );
  }, [backend, includeSystem, includeErrors]);

  const changeKind = (next: ReportKind) => {
    if (next === kind) return;
    if (message === TEMPLATES[kind].message) setMessage(TEMPLATES[next].message);
    setKind(next);
    setSend({ state: 'idle' });
  };

  const draft = reportDraft(message, diagnostics);
  const trimmedSubject = subject.trim();
  const canSend = trimmedSubject !== '' && message.trim() !== '';
  const subjectLine = `VuskVedeve ${TEMPLATES[kind].label}: ${trimmedSubject}`;

  const copy = () => {
    const text = `To: ${VEDEVE_SUPPORT_EMAIL}\nSubject: ${subjectLine}\n\n${draft}`;
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(text))
      .then(
        () => alive.current && setCopied(true),
        (err) => alive.current && setSend({ state: 'error', message: `Couldn’t copy: ${errorText(err)}` }),
      );
  };
  const open = () => {
    setSend({ state: 'sending' });
    backend.sendReport(kind, trimmedSubject, draft).then(
      () => alive.current && setSend({ state: 'sent' }),
      (err) => alive.current && setSend({ state: 'error', message: errorText(err) }),
    );
  };

  return (
    <div className="settings-section">
      <ViewSwitch
        ariaLabel="Report type"
        value={kind}
        onChange={changeKind}
        options={[
          { value: 'bug', label: 'Report a bug', icon: 'bug' },
          { value: 'feedback', label: 'Send feedback', icon: 'feedback' },
        ]}
      />
      <p className="caption report__caption">
        <Icon name={kind === 'bug' ? 'bug' : 'message'} />
        <span>
          Goes to VuskFolio support at <span className="report__address">{VEDEVE_SUPPORT_EMAIL}</span>. Your email app opens with this
          draft, so you can check it and send it from there.
        </span>
      </p>
      <label className="report__field">
        <span className="vusk-field__label">Subject</span>
        <input
          className="vusk-input"
          maxLength={120}
          placeholder={TEMPLATES[kind].placeholder}
          value={subject}
          onChange={(event) => setSubject(event.target.value)}
        />
      </label>
      <label className="report__field">
        <span className="vusk-field__label">Message</span>
        <textarea className="vusk-textarea" rows={7} maxLength={4000} value={message} onChange={(event) => setMessage(event.target.value)} />
      </label>
      <SwitchRow
        label="Include app version and system"
        hint="Version, build, operating system, and your VuskFolio plan."
        checked={includeSystem}
        onChange={setIncludeSystem}
      />
      <SwitchRow
        label="Include recent problems from the last job"
        hint="Error messages and file names only. Folder paths, photos, your sign-in and gallery content are never included."
        checked={includeErrors}
        onChange={setIncludeErrors}
      />
      <SettingsPanel title="What will be sent">
        {draft === '' ? <p className="caption">Write a message to see the draft.</p> : <pre className="report__draft">{draft}</pre>}
      </SettingsPanel>
      <div className="report__actions">
        <Button icon={copied ? 'check' : 'copy'} disabled={!canSend} onClick={copy}>
          {copied ? 'Copied' : 'Copy draft'}
        </Button>
        <Button variant="primary" icon="openInNew" disabled={!canSend} loading={send.state === 'sending'} onClick={open}>
          Open in email app
        </Button>
      </div>
      {send.state === 'sent' && (
        <p className="vusk-status" role="status">
          Your email app opened with the draft. Send it from there to finish.
        </p>
      )}
      {send.state === 'error' && (
        <p className="vusk-alert" role="alert">
          {send.message} You can copy the draft and email it to {VEDEVE_SUPPORT_EMAIL} yourself.
        </p>
      )}
      <p className="caption report__hint">
        <NamedIcon name="info" />
        <span>Need an answer quickly? Include the steps that led to the problem.</span>
      </p>
    </div>
  );
}
