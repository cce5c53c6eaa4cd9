// Browses the folders of one connected cloud drive, creates new ones, and picks the folder a job
// backs up to. It keeps its own trail, listing, form and error; the owner keeps the destinations.

import { ChevronRight } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { CloudFolder, CloudProvider } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { ModalDialog } from '../components/ModalDialog';
import { CLOUD_PROVIDERS } from '../lib/cloudTarget';
import type { CloudDestination } from '../lib/cloudTarget';
import { SlideDown } from './SlideDown';

export interface CloudFolderPickerProps {
  backend: BackendApi;
  /** The drive to browse; the dialog is open while one is given. */
  provider: CloudProvider | null;
  onPick: (destination: CloudDestination) => void;
  onClose: () => void;
}

const NAME_LIMIT = 64;

function topOf(provider: CloudProvider): CloudFolder {
  return { id: CLOUD_PROVIDERS[provider].topId, name: CLOUD_PROVIDERS[provider].name };
}

export function CloudFolderPicker({ backend, provider, onPick, onClose }: CloudFolderPickerProps) {
  const [trail, setTrail] = useState<CloudFolder[]>(provider ? [topOf(provider)] : []);
  const [folders, setFolders] = useState<CloudFolder[] | null | 'failed'>(null);
  const [error, setError] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState('');
  const [creating, setCreating] = useState(false);
  const inputRef = useRef<HTMLInputElement>(null);

  // A new drive starts over at its top folder with the form and error cleared.
  const [shownProvider, setShownProvider] = useState(provider);
  if (shownProvider !== provider) {
    setShownProvider(provider);
    setTrail(provider ? [topOf(provider)] : []);
    setAdding(false);
    setName('');
    setError(null);
  }

  const current = trail.at(-1) ?? null;
  const currentId = current?.id ?? null;
  useEffect(() => {
    if (!provider || currentId === null) return;
    let cancelled = false;
    setFolders(null);
    setError(null);
    backend.cloudFolders(provider, currentId).then(
      (list) => {
        if (!cancelled) setFolders(list);
      },
      (failure) => {
        if (cancelled) return;
        setFolders('failed');
        setError(String(failure));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [backend, provider, currentId]);

  useEffect(() => {
    if (adding) inputRef.current?.focus();
  }, [adding]);

  // A creation answers for the folder it was made in; a trail that moved on meanwhile keeps its place.
  const trailRef = useRef(trail);
  trailRef.current = trail;
  const create = async () => {
    if (!provider || !current || name.trim() === '') return;
    const startedIn = trailRef.current;
    setCreating(true);
    setError(null);
    try {
      const folder = await backend.cloudCreateFolder(provider, current.id, name.trim());
      if (trailRef.current !== startedIn) return;
      setName('');
      setAdding(false);
      setTrail([...startedIn, folder]);
    } catch (failure) {
      if (trailRef.current === startedIn) setError(String(failure));
    } finally {
      setCreating(false);
    }
  };

  if (!provider) return null;
  const info = CLOUD_PROVIDERS[provider];
  const description =
    provider === 'googleDrive'
      ? 'Each job gets its own folder inside the one you choose. VuskVedeve sees only folders it created in your Drive.'
      : 'Each job gets its own folder inside the one you choose.';

  return (
    <ModalDialog open onClose={onClose} title={`Choose a ${info.name} folder`} description={description}>
      <div className="cloud-picker">
        <nav aria-label="Folder path" className="cloud-picker__trail">
          {trail.map((step, index) =>
            index < trail.length - 1 ? (
              <span key={`${index}-${step.id}`} className="cloud-picker__step">
                <Button variant="link" onClick={() => setTrail(trail.slice(0, index + 1))}>
                  {step.name}
                </Button>
                <ChevronRight size={14} strokeWidth={2} aria-hidden="true" />
              </span>
            ) : (
              <span key={`${index}-${step.id}`} className="cloud-picker__step cloud-picker__step--current" aria-current="location">
                {step.name}
              </span>
            ),
          )}
        </nav>
        <div className="cloud-picker__list">
          {folders === null && <p className="caption">Loading folders…</p>}
          {Array.isArray(folders) && folders.length === 0 && <p className="caption">No folders here.</p>}
          {Array.isArray(folders) && folders.length > 0 && (
            <ul aria-label={`Folders in ${current?.name ?? info.name}`}>
              {folders.map((folder) => (
                <li key={folder.id}>
                  <button type="button" className="cloud-picker__folder" onClick={() => setTrail([...trail, folder])}>
                    <Icon name="folder" />
                    <span className="cloud-picker__name">{folder.name}</span>
                    <ChevronRight size={16} strokeWidth={2} aria-hidden="true" />
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
        <button
          type="button"
          className="cloud-picker__add"
          aria-expanded={adding}
          aria-controls="cloud-picker-new-folder"
          onClick={() => setAdding(!adding)}
        >
          <Icon name="plus" />
          <span>New folder</span>
        </button>
        <SlideDown open={adding} id="cloud-picker-new-folder">
          <form
            className="cloud-picker__form"
            onSubmit={(event) => {
              event.preventDefault();
              void create();
            }}
          >
            <label className="vusk-field__label" htmlFor="cloud-picker-name">
              New folder in {current?.name ?? info.name}
            </label>
            <div className="cloud-picker__form-row">
              <input
                ref={inputRef}
                id="cloud-picker-name"
                className="vusk-input"
                maxLength={NAME_LIMIT}
                value={name}
                onChange={(event) => setName(event.target.value)}
              />
              <Button type="submit" size="small" loading={creating} disabled={name.trim() === ''}>
                Create
              </Button>
            </div>
          </form>
        </SlideDown>
        {error !== null && (
          <p role="alert" className="cloud-picker__error tone-danger">
            {error}
          </p>
        )}
        <div className="dialog-actions">
          <Button onClick={onClose}>Cancel</Button>
          <Button
            variant="primary"
            disabled={current === null}
            onClick={() =>
              onPick({ provider, folderId: trail[trail.length - 1].id, label: trail.slice(1).map((step) => step.name).join('/') })
            }
          >
            Back up here
          </Button>
        </div>
      </div>
    </ModalDialog>
  );
}
