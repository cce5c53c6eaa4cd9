// "Connections": the cloud drives this computer may back up to, one row per provider, with its
// connect, cancel and disconnect actions. A connect waits while the user signs in to the provider
// in the browser; "Cancel" ends it through the back end, and the cancelled connect says nothing.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { CloudConnection, CloudProvider } from '../backend/types';
import { Button } from '../components/Button';
import { formatDate } from '../lib/format';
import { errorText } from './errors';
import { SettingsPanel, SettingsRow } from './SettingsRow';

const CLOSING =
  'Connected folders appear as backup destinations in job setup. VuskVedeve only writes there: it never reads back, syncs or deletes your files. Google Drive shows only folders VuskVedeve created.';

function connectionHint(c: CloudConnection, connecting: boolean): string {
  if (connecting) return `Waiting for ${c.name} in your browser…`;
  if (c.connected) return `${c.account ?? 'Connected'}${c.connectedAt ? ` · since ${formatDate(c.connectedAt)}` : ''}`;
  return c.available ? 'Not connected' : 'Not available in this build of VuskVedeve';
}

export function ConnectionsSection({ backend, signedIn }: { backend: BackendApi; signedIn: boolean }) {
  const [connections, setConnections] = useState<CloudConnection[] | null>(null);
  const [connecting, setConnecting] = useState<CloudProvider | null>(null);
  const [disconnecting, setDisconnecting] = useState<CloudProvider | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const alive = useRef(true);

  // The first read shows its failure; the reload after a disconnect keeps quiet.
  const read = useCallback(
    (quiet: boolean) =>
      backend.cloudConnections().then(
        (list) => alive.current && setConnections(list),
        (err) => alive.current && !quiet && setError(errorText(err)),
      ),
    [backend],
  );
  useEffect(() => {
    alive.current = true;
    void read(false);
    return () => {
      alive.current = false;
    };
  }, [read]);

  const connect = (provider: CloudProvider) => {
    setError(null);
    setNotice(null);
    setConnecting(provider);
    backend
      .cloudConnect(provider)
      .then(
        (connection) => alive.current && setConnections((list) => list && list.map((c) => (c.provider === provider ? connection : c))),
        (err) => {
          const text = errorText(err);
          if (alive.current && !text.includes('cancelled')) setError(text);
        },
      )
      .finally(() => alive.current && setConnecting(null));
  };
  const disconnect = (c: CloudConnection) => {
    setError(null);
    setNotice(null);
    setDisconnecting(c.provider);
    backend
      .cloudDisconnect(c.provider)
      .then(
        () => alive.current && setNotice(`${c.name} is disconnected and VuskVedeve's access was revoked.`),
        (err) => alive.current && setError(errorText(err)),
      )
      .finally(() => {
        if (!alive.current) return;
        setDisconnecting(null);
        void read(true);
      });
  };

  const cancel = () => {
    backend.cloudCancelConnect().catch((err) => alive.current && setError(errorText(err)));
  };

  return (
    <div className="settings-section">
      <SettingsPanel title="Cloud storage">
        {!signedIn && <p className="caption">Sign in to VuskFolio first. Connections belong to your VuskFolio account.</p>}
        {connections === null && !error && <p className="caption">Reading connections…</p>}
        {connections?.map((c) => {
          const isConnecting = connecting === c.provider;
          let action;
          if (isConnecting) action = <Button onClick={cancel}>Cancel</Button>;
          else if (c.connected)
            action = (
              <Button loading={disconnecting === c.provider} onClick={() => disconnect(c)}>
                Disconnect
              </Button>
            );
          else
            action = (
              <Button icon="openInNew" disabled={!c.available || !signedIn || connecting !== null} onClick={() => connect(c.provider)}>
                Connect
              </Button>
            );
          return (
            <SettingsRow
              key={c.provider}
              icon="cloud"
              iconClass={c.connected ? 'tone-accent' : undefined}
              title={
                <>
                  {c.name}
                  {c.connected && <span className="status-chip tone-success settings-row__chip">Connected</span>}
                </>
              }
              hint={connectionHint(c, isConnecting)}
              live
            >
              {action}
            </SettingsRow>
          );
        })}
        <p className="caption">{CLOSING}</p>
      </SettingsPanel>
      {notice && (
        <p className="vusk-status" role="status">
          {notice}
        </p>
      )}
      {error && (
        <p className="vusk-alert" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
