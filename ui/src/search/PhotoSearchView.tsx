// The photo search overlay: find photos on this computer by describing them in words, over the
// searched folders and over the selects of culled jobs at once. It also shows the search model and
// the indexer, offers the one-time model download and manages the searched folders.

import { useEffect, useRef, useState } from 'react';
import type { FormEvent } from 'react';
import type { SearchViewProps } from '../app/views';
import type { BackendApi } from '../backend/api';
import type { SearchHit, SearchStatus } from '../backend/types';
import { useSubscription } from '../backend/subscribe';
import { Button } from '../components/Button';
import { Icon, NamedIcon } from '../components/icons';
import { formatBytes, formatCount } from '../lib/format';
import { NOTHING_FOUND, WEAK_CAPTION, closeOrAll, indexBusy, indexLine, searchableCount, selectGroups } from './search';
import './search.css';

const errorText = (err: unknown) => (err instanceof Error ? err.message : String(err));

interface Results {
  photos: SearchHit[];
  selects: SearchHit[];
}

export function PhotoSearchView({ backend, onClose }: SearchViewProps) {
  const [status, setStatus] = useState<SearchStatus | null>(null);
  const [query, setQuery] = useState('');
  const [results, setResults] = useState<Results | null>(null);
  const [searchRunning, setSearchRunning] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);
  const request = useRef(0);
  const heardEvent = useRef(false);
  const cancelledDownload = useRef(false);
  const field = useRef<HTMLInputElement>(null);

  const fail = (err: unknown) => {
    if (alive.current) setError(errorText(err));
  };
  const replaceStatus = (next: SearchStatus) => {
    if (alive.current) setStatus(next);
  };

  useEffect(() => {
    alive.current = true;
    backend.searchStatus().then(
      // An event that came first is newer than this answer.
      (answer) => {
        if (alive.current && !heardEvent.current) setStatus(answer);
      },
      (err) => {
        if (alive.current) setError(errorText(err));
      },
    );
    return () => {
      alive.current = false;
    };
  }, [backend]);
  useSubscription(backend.onSearchStatus, (next: SearchStatus) => {
    heardEvent.current = true;
    setStatus(next);
  });

  const ready = status?.model.state === 'ready';
  const searchable = searchableCount(status);
  useEffect(() => {
    if (ready) field.current?.focus();
  }, [ready]);

  // ----- searching -----
  const search = (event: FormEvent) => {
    event.preventDefault();
    if (query.trim() === '') return;
    const mine = ++request.current;
    setSearchRunning(true);
    setError(null);
    const latest = () => alive.current && request.current === mine;
    Promise.all([backend.searchPhotos(query), backend.searchSelects(query)]).then(
      ([photos, selects]) => {
        if (!latest()) return;
        setResults({ photos, selects });
        setSearchRunning(false);
      },
      (err) => {
        if (!latest()) return;
        setError(errorText(err));
        setSearchRunning(false);
      },
    );
  };
  const clear = () => {
    // A search still on its way belongs to the text just cleared.
    request.current += 1;
    setQuery('');
    setResults(null);
    setSearchRunning(false);
    field.current?.focus();
  };

  // ----- photo and folder actions -----
  const act = (run: () => Promise<unknown>) => {
    setError(null);
    run().catch(fail);
  };
  const addFolder = () =>
    act(async () => {
      const path = await backend.pickFolder('Choose a folder of photos to search');
      if (path !== null) replaceStatus(await backend.searchAddFolder(path));
    });
  const removeFolder = (id: number) => act(async () => replaceStatus(await backend.searchRemoveFolder(id)));
  const download = () => {
    cancelledDownload.current = false;
    setError(null);
    backend.searchDownloadModel().catch((err) => {
      // A download the user stopped ends with an error from the back end; that is no failure here.
      if (!cancelledDownload.current) fail(err);
    });
  };
  const cancelDownload = () => {
    cancelledDownload.current = true;
    act(() => backend.searchCancel());
  };

  const line = status && indexLine(status.index);
  const busy = indexBusy(status);

  return (
    <section className="overlay photo-search" aria-label="Photo search">
      <div className="vusk-page-head">
        <div>
          <h1>Search photos</h1>
          <p className="caption">Describe a photo in words to find it in your folders.</p>
        </div>
      </div>

      {status && !ready && <SearchModelPanel status={status} onDownload={download} onCancel={cancelDownload} />}

      {ready && (
        <form className="vusk-search-box photo-search__form" role="search" onSubmit={search}>
          <NamedIcon name="search" />
          <input
            ref={field}
            type="search"
            className="vusk-search-box__field photo-search__field"
            aria-label="Describe the photo"
            maxLength={300}
            placeholder={
              searchable > 0
                ? 'e.g. bride and groom dancing, a speech at a podium, rings on a dark table'
                : 'e.g. rings on a dark table, a first dance'
            }
            value={query}
            onChange={(event) => setQuery(event.target.value)}
          />
          {query !== '' && (
            <button type="button" className="icon-button" aria-label="Clear search" title="Clear search" onClick={clear}>
              <NamedIcon name="close" />
            </button>
          )}
          <Button type="submit" variant="primary" loading={searchRunning} disabled={query.trim() === ''}>
            Search
          </Button>
        </form>
      )}

      {error && (
        <p className="vusk-alert" role="alert">
          {error}
        </p>
      )}

      {results && <SearchResults backend={backend} results={results} onError={setError} />}

      {status && (
        <section className="vusk-panel photo-search__folders" aria-labelledby="photo-search-folders">
          <div className="photo-search__panel-head">
            <h2 id="photo-search-folders">Searched folders</h2>
            {busy ? (
              <Button variant="link" onClick={() => act(() => backend.searchCancel())}>
                Stop indexing
              </Button>
            ) : (
              status.folders.length > 0 &&
              ready && (
                <Button variant="link" onClick={() => act(() => backend.searchReindex())}>
                  <Icon name="retry" size={14} /> Check for new photos
                </Button>
              )
            )}
          </div>
          {line && (
            <div className="photo-search__index">
              <p className={line.failed ? 'caption photo-search__index-text--failed' : 'caption'}>{line.text}</p>
              {line.percent !== null && <ProgressBar label="Indexing" percent={line.percent} />}
            </div>
          )}
          {status.folders.length > 0 && (
            <ul className="photo-search__folder-list" aria-label="Searched folders">
              {status.folders.map((folder) => (
                <li key={folder.id} className="photo-search__folder">
                  <Icon name="folder" />
                  <span className="photo-search__folder-text">
                    <span className="mono photo-search__path" title={folder.path}>
                      {folder.path}
                    </span>
                    <span className="caption">
                      {`${formatCount(folder.indexed)} of ${formatCount(folder.photos)} photos searchable`}
                      {folder.failed > 0 && ` · ${formatCount(folder.failed)} couldn’t be read`}
                    </span>
                  </span>
                  <button
                    type="button"
                    className="icon-button"
                    aria-label={`Stop searching ${folder.path}`}
                    title="Stop searching this folder (the photos stay where they are)"
                    onClick={() => removeFolder(folder.id)}
                  >
                    <Icon name="close" />
                  </button>
                </li>
              ))}
            </ul>
          )}
          <Button variant="ghost" icon="add" disabled={!ready} onClick={addFolder} className="photo-search__add">
            Add a folder
          </Button>
        </section>
      )}

      <p className="caption photo-search__privacy">
        Photos are analysed on this computer. Photos, thumbnails and the search index are never uploaded, and searching works
        offline. JPEG and RAW files are searched; your originals are only read.
      </p>

      <footer className="photo-search__footer">
        <span className="caption">{ready ? `${formatCount(searchable)} photos searchable` : 'Search model not installed'}</span>
        <Button variant="primary" onClick={onClose}>
          Done
        </Button>
      </footer>
    </section>
  );
}

function ProgressBar({ label, percent }: { label: string; percent: number }) {
  return (
    <div className="progress" role="progressbar" aria-label={label} aria-valuemin={0} aria-valuemax={100} aria-valuenow={percent}>
      <span className="progress__fill" style={{ width: `${percent}%` }} />
    </div>
  );
}

function SearchModelPanel({ status, onDownload, onCancel }: { status: SearchStatus; onDownload: () => void; onCancel: () => void }) {
  const { model } = status;
  let hint: string;
  if (model.state === 'downloading') hint = `${formatBytes(model.done)} of ${formatBytes(model.total)}`;
  else if (model.state === 'failed') hint = model.message;
  else {
    const size = model.state === 'notInstalled' ? model.size : 0;
    hint = `EmbeddingGemma 2 by Google (Apache 2.0), ${formatBytes(size)}, downloaded once and checked. After that, search works offline.`;
  }
  return (
    <section className="vusk-panel photo-search__model" aria-labelledby="photo-search-model">
      <div className="photo-search__model-text">
        <h2 id="photo-search-model">Download the search model</h2>
        <p className="caption">{hint}</p>
        {model.state === 'downloading' && (
          <ProgressBar label="Search model download" percent={model.total > 0 ? Math.round((model.done / model.total) * 100) : 0} />
        )}
      </div>
      {model.state === 'downloading' ? (
        <Button onClick={onCancel}>Cancel</Button>
      ) : (
        <Button variant="primary" icon="arrowForward" onClick={onDownload}>
          {model.state === 'failed' ? 'Try again' : 'Download'}
        </Button>
      )}
    </section>
  );
}

function SearchResults({ backend, results, onError }: { backend: BackendApi; results: Results; onError: (text: string | null) => void }) {
  const { photos, selects } = results;
  if (photos.length === 0 && selects.length === 0) return <p className="caption photo-search__empty">{NOTHING_FOUND}</p>;
  const shownPhotos = closeOrAll(photos);
  return (
    <div className="photo-search__results">
      {photos.length > 0 && (
        <>
          {shownPhotos.onlyWeak && <p className="caption">{WEAK_CAPTION}</p>}
          <SearchResultList backend={backend} hits={shownPhotos.hits} label="Photos found" onError={onError} />
        </>
      )}
      {selects.length > 0 &&
        selectGroups(closeOrAll(selects).hits).map((group) => (
          <section key={group.jobId ?? ''} className="photo-search__group" aria-label={`Selects in ${group.title}`}>
            <h2 className="photo-search__group-title">
              {group.title} <span className="caption">Selects</span>
            </h2>
            <SearchResultList backend={backend} hits={group.hits} label={`Selects in ${group.title}`} onError={onError} />
          </section>
        ))}
    </div>
  );
}

function SearchResultList({
  backend,
  hits,
  label,
  onError,
}: {
  backend: BackendApi;
  hits: SearchHit[];
  label: string;
  onError: (text: string | null) => void;
}) {
  const act = (run: () => Promise<unknown>) => {
    onError(null);
    run().catch((err) => onError(errorText(err)));
  };
  const open = (hit: SearchHit) => act(() => backend.searchOpen(hit.id));
  return (
    <ul className="search-results" aria-label={label}>
      {hits.map((hit) => (
        <li key={hit.id} className="search-result">
          <button type="button" className="search-result__thumb" title={`Open ${hit.name}`} aria-label={`Open ${hit.name}`} onClick={() => open(hit)}>
            {hit.thumb ? (
              <img src={backend.previewSrc(hit.thumb, hit.thumbVersion ?? undefined)} alt={hit.name} loading="lazy" />
            ) : (
              <span className="caption">No preview</span>
            )}
          </button>
          <span className="search-result__text">
            <span className="mono search-result__name" title={hit.path}>
              {hit.name}
            </span>
            {hit.moment && <span className="caption">{hit.moment}</span>}
            <span className="search-result__links">
              <Button variant="link" size="small" onClick={() => open(hit)}>
                Open
              </Button>
              <Button variant="link" size="small" onClick={() => act(() => backend.searchReveal(hit.id))}>
                Show in folder
              </Button>
            </span>
          </span>
        </li>
      ))}
    </ul>
  );
}
