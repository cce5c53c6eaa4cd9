// The gallery's client link, read from the gallery service each time the panel opens.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { GalleryShare } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { useDismissOnOutside } from '../components/dismissOnOutside';
import { formatDate } from '../lib/format';

/** How long "Copied" shows after the link reached the clipboard. */
export const COPIED_MS = 1500;

export function SharePanel({ backend, galleryId }: { backend: BackendApi; galleryId: string }) {
  const [open, setOpen] = useState(false);
  const [share, setShare] = useState<GalleryShare | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [copied, setCopied] = useState(false);
  // Each reading gets a number; an answer for an earlier reading or a closed panel is dropped.
  const reading = useRef(0);
  const anchor = useRef<HTMLDivElement>(null);

  const read = useCallback(() => {
    const mine = ++reading.current;
    setShare(null);
    setError(null);
    setCopied(false);
    backend.galleryShare(galleryId).then(
      (answer) => {
        if (reading.current === mine) setShare(answer);
      },
      (err) => {
        if (reading.current === mine) setError(String(err));
      },
    );
  }, [backend, galleryId]);

  const close = useCallback(() => {
    reading.current += 1;
    setOpen(false);
  }, []);
  useDismissOnOutside(anchor, open, close);

  const toggle = () => {
    if (open) {
      close();
    } else {
      setOpen(true);
      read();
    }
  };

  useEffect(() => {
    if (open && !error && share?.status === 'link') anchor.current?.querySelector<HTMLButtonElement>('[data-copy-link]')?.focus();
  }, [open, error, share]);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const run = (command: () => Promise<unknown>) => {
    command().catch((err) => setError(String(err)));
  };
  const openGallery = () => run(() => backend.openGallery(galleryId));
  const copyLink = (url: string) => {
    const clipboard = navigator.clipboard;
    const written = clipboard ? clipboard.writeText(url) : Promise.reject(new Error('no clipboard'));
    written.then(
      () => setCopied(true),
      () => setError('Could not copy the link. Select it and copy it instead.'),
    );
  };

  let content;
  if (error !== null) {
    content = (
      <>
        <h2 className="share-panel__title">Could not read the share link</h2>
        <p className="caption">{error}</p>
        <div className="share-panel__actions">
          <Button variant="primary" onClick={read}>
            Try again
          </Button>
          <Button onClick={openGallery}>Open in VuskFolio</Button>
        </div>
      </>
    );
  } else if (share === null) {
    content = <p className="caption">Reading the link from VuskFolio…</p>;
  } else if (share.status === 'link') {
    content = (
      <>
        <div className="share-panel__eyebrow">
          <span className="vusk-eyebrow">Client link</span>
          {share.studioUrl && (
            <Button variant="ghost" size="small" onClick={() => run(() => backend.openStudioPage(share.studioUrl as string))}>
              Link settings
            </Button>
          )}
        </div>
        <input
          className="vusk-input mono share-panel__url"
          readOnly
          aria-label="Client link"
          value={share.url}
          onFocus={(event) => event.currentTarget.select()}
        />
        <p className="caption share-panel__meta">
          {share.passwordProtected && (
            <span>
              <Icon name="lock" size={12} /> Password protected
            </span>
          )}
          <span>{share.expiresAt ? `Expires ${formatDate(share.expiresAt)}` : 'No expiry date'}</span>
        </p>
        <div className="share-panel__actions">
          <Button data-copy-link variant="primary" icon={copied ? 'check' : 'copy'} onClick={() => copyLink(share.url)}>
            {copied ? 'Copied' : 'Copy link'}
          </Button>
          <Button onClick={openGallery}>Open in VuskFolio</Button>
        </div>
      </>
    );
  } else if (share.status === 'off') {
    content = (
      <>
        <h2 className="share-panel__title">Sharing is off for this gallery</h2>
        <p className="caption">Turn on sharing in VuskFolio to get a link for your client.</p>
        <div className="share-panel__actions">
          <Button variant="primary" onClick={() => run(() => backend.openStudioPage(share.studioUrl))}>
            Turn on sharing
          </Button>
          <Button onClick={openGallery}>Open in VuskFolio</Button>
        </div>
      </>
    );
  } else {
    content = (
      <>
        <h2 className="share-panel__title">Reconnect to enable share links</h2>
        <p className="caption">
          This computer was connected to VuskFolio before share links existed. Sign out and connect again after this
          job to copy links here.
        </p>
        <div className="share-panel__actions">
          <Button onClick={openGallery}>Open in VuskFolio</Button>
        </div>
      </>
    );
  }

  return (
    <div className="share-anchor" ref={anchor}>
      <Button aria-expanded={open} onClick={toggle}>
        <Icon name="link" size={14} /> Share link
      </Button>
      {open && (
        <div className="share-panel" role="dialog" aria-label="Gallery share link">
          {content}
        </div>
      )}
    </div>
  );
}
