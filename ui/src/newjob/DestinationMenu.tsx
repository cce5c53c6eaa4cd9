// The cloud destination cards and the "Add destination" menu below the local cards. It keeps only
// the connection list, the open menu and the picker's drive and edited destination; the list of
// cloud destinations belongs to the new-job view.

import { Cloud } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import type { Dispatch, SetStateAction } from 'react';
import type { BackendApi } from '../backend/api';
import type { CloudConnection, CloudProvider } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { CLOUD_PROVIDERS, sameCloudDestination } from '../lib/cloudTarget';
import type { CloudDestination } from '../lib/cloudTarget';
import { CloudFolderPicker } from './CloudFolderPicker';
import { SlideDown } from './SlideDown';
import { useDismiss } from './useDismiss';

export interface DestinationMenuProps {
  backend: BackendApi;
  destinations: CloudDestination[];
  onChange: Dispatch<SetStateAction<CloudDestination[]>>;
  /** The local add flow: the folder picker for a drive or folder. */
  onAddLocal: () => void;
  /** True while the settings overlay is open; connections are read again when it closes. */
  settingsOpen: boolean;
}

/** Puts a picked folder in the list: in place of `replacing`, or appended, never twice. */
export function placeCloudFolder(
  list: CloudDestination[],
  picked: CloudDestination,
  replacing: CloudDestination | null,
): CloudDestination[] {
  const listed = list.some((entry) => sameCloudDestination(entry, picked) && !(replacing && sameCloudDestination(entry, replacing)));
  if (replacing) {
    if (listed) return list.filter((entry) => !sameCloudDestination(entry, replacing));
    return list.map((entry) => (sameCloudDestination(entry, replacing) ? picked : entry));
  }
  return listed ? list : [...list, picked];
}

interface PickerTarget {
  provider: CloudProvider;
  replacing: CloudDestination | null;
}

export function DestinationMenu({ backend, destinations, onChange, onAddLocal, settingsOpen }: DestinationMenuProps) {
  const [connections, setConnections] = useState<CloudConnection[]>([]);
  const [menuOpen, setMenuOpen] = useState(false);
  const [picker, setPicker] = useState<PickerTarget | null>(null);
  const menuRef = useRef<HTMLDivElement>(null);

  // Read at mount and whenever the settings overlay closes, where connections are made and ended.
  useEffect(() => {
    if (settingsOpen) return;
    let cancelled = false;
    backend.cloudConnections().then(
      (list) => {
        if (cancelled) return;
        setConnections(list);
        // An empty answer says nothing about the drives, so it drops nothing.
        if (list.length === 0) return;
        const connected = new Set(list.filter((entry) => entry.connected).map((entry) => entry.provider));
        onChange((current) => {
          const kept = current.filter((entry) => connected.has(entry.provider));
          return kept.length === current.length ? current : kept;
        });
      },
      () => {
        if (!cancelled) setConnections([]);
      },
    );
    return () => {
      cancelled = true;
    };
  }, [backend, settingsOpen, onChange]);

  const closeMenu = useCallback(() => setMenuOpen(false), []);
  useDismiss(menuOpen, menuRef, closeMenu);

  const connected = connections.filter((entry) => entry.connected);

  return (
    <>
      {destinations.map((destination) => {
        const info = CLOUD_PROVIDERS[destination.provider];
        return (
          <div key={`${destination.provider}:${destination.folderId}`} className="destination-card destination-card--cloud">
            <div className="destination-card__head">
              <Cloud size={16} strokeWidth={1.5} aria-hidden="true" />
              <span className="destination-card__name">{info.name} · Mirror</span>
              <span className="destination-card__tag">CLOUD</span>
              <Button
                variant="icon"
                size="small"
                title="Change folder"
                aria-label={`Change ${info.name} folder ${destination.label}`}
                onClick={() => setPicker({ provider: destination.provider, replacing: destination })}
              >
                <Icon name="folder" />
              </Button>
              <Button
                variant="icon"
                size="small"
                icon="close"
                title="Remove"
                aria-label={`Remove ${info.name} ${destination.label}`}
                onClick={() => onChange((list) => list.filter((entry) => !sameCloudDestination(entry, destination)))}
              />
            </div>
            <div className="destination-card__path mono" title={destination.label}>
              {destination.label || 'Top folder'}
            </div>
            <div className="destination-card__foot caption">
              <span>Verified by {info.verification} after upload</span>
              <span>Resumes after a dropped connection</span>
            </div>
          </div>
        );
      })}
      <div ref={menuRef} className="destination-menu">
        <button
          type="button"
          className="destination-add"
          aria-haspopup="menu"
          aria-expanded={menuOpen}
          onClick={() => setMenuOpen(!menuOpen)}
        >
          <Icon name="plus" />
          <span>Add destination</span>
        </button>
        <SlideDown open={menuOpen}>
          <div role="menu" aria-label="Add a backup destination" className="destination-menu__list">
            <button
              type="button"
              role="menuitem"
              className="destination-menu__item"
              onClick={() => {
                setMenuOpen(false);
                onAddLocal();
              }}
            >
              <Icon name="drive" />
              <span className="destination-menu__text">
                <span className="destination-menu__title">Drive or folder</span>
                <span className="caption">This computer, an external disk or a network drive</span>
              </span>
            </button>
            {connected.map((connection) => (
              <button
                key={connection.provider}
                type="button"
                role="menuitem"
                className="destination-menu__item"
                onClick={() => {
                  setMenuOpen(false);
                  setPicker({ provider: connection.provider, replacing: null });
                }}
              >
                <Cloud size={16} strokeWidth={1.5} aria-hidden="true" />
                <span className="destination-menu__text">
                  <span className="destination-menu__title">{connection.name} folder</span>
                  <span className="caption">Online backup, checked after every upload</span>
                </span>
              </button>
            ))}
            {connected.length === 0 && (
              <p className="destination-menu__note caption">Connect Dropbox, Google Drive or Box in Settings to back up online too.</p>
            )}
          </div>
        </SlideDown>
      </div>
      <CloudFolderPicker
        backend={backend}
        provider={picker?.provider ?? null}
        onClose={() => setPicker(null)}
        onPick={(picked) => {
          const replacing = picker?.replacing ?? null;
          setPicker(null);
          onChange((list) => placeCloudFolder(list, picked, replacing));
        }}
      />
    </>
  );
}
