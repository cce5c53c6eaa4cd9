// The new-job view's state of where a job goes: the local and cloud backup destinations, the chosen
// gallery and collection, the collection list and the gallery refresh. The view holds it through
// `usePickerState` and hands it the few values of its own that these rules read. Every answer that
// a newer choice has overtaken, or that arrives after the view is gone, is dropped.

import { useCallback, useEffect, useRef, useState } from 'react';
import type { Dispatch, SetStateAction } from 'react';
import type { BackendApi } from '../backend/api';
import type { Account, CollectionList, DriveInfo, GalleryRef } from '../backend/types';
import type { CloudDestination } from '../lib/cloudTarget';

export type DestinationRole = 'full' | 'selects';

/** A local drive or folder that a job copies to. */
export interface LocalDestination {
  /** Which card this is, so that a probe answer lands only on the card it was asked for. */
  id: number;
  path: string;
  role: DestinationRole;
  /** The "drive_info" answer; null while it is read or after reading it failed. */
  drive: DriveInfo | null;
  /** MB/s from "drive_speed"; null while it runs, 'failed' when it failed. */
  speed: number | 'failed' | null;
}

/** What the view itself knows that these rules read. */
export interface PickerInputs {
  backend: BackendApi;
  account: Account;
  onAccount: (account: Account) => void;
  /** The job publishes to VuskFolio ("Upload" or "Copy + upload"). */
  publishing: boolean;
  jobNumber: string;
  effectiveJobName: string;
  /** The view's one error line, for failures that belong to no dialog. */
  onError: (message: string) => void;
}

/** Unforced gallery refreshes are at least this far apart, counted from the view's mount. */
export const REFRESH_SPACING_MS = 10_000;

export const NO_COLLECTIONS_NOTE = 'Collections need a newer VuskFolio. Photos go to the gallery’s unsorted photos.';
export const CANNOT_MANAGE_NOTE = 'To add a gallery, create it in VuskFolio — it shows up here.';

export type NameDialogKind = 'gallery' | 'collection';

export interface GalleryLimit {
  message: string;
  upgradeUrl: string;
}

/** A card without room for the scanned source. */
export function lacksRoom(destination: LocalDestination, scannedBytes: number | null): boolean {
  return destination.drive !== null && scannedBytes !== null && destination.drive.free < scannedBytes;
}

/** The first card keeps the working copy, so whatever comes first after a change is a full backup. */
function firstIsFull(list: LocalDestination[]): LocalDestination[] {
  if (list.length === 0 || list[0].role === 'full') return list;
  return [{ ...list[0], role: 'full' }, ...list.slice(1)];
}

/** The new gallery's name: the trimmed job number and the job name, leaving out an empty one. */
export function initialGalleryName(jobNumber: string, effectiveJobName: string): string {
  return [jobNumber.trim(), effectiveJobName].filter((part) => part !== '').join(' ');
}

export function usePickerState({ backend, account, onAccount, publishing, jobNumber, effectiveJobName, onError }: PickerInputs) {
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // ---- Local destinations ---------------------------------------------------------------------
  const [local, setLocal] = useState<LocalDestination[]>([]);
  const nextId = useRef(1);
  const localRef = useRef(local);
  localRef.current = local;

  /** Applies a probe answer to the card it was asked for, if that card is still listed. */
  const updateEntry = useCallback((id: number, change: Partial<LocalDestination>) => {
    if (!mounted.current) return;
    setLocal((list) => list.map((entry) => (entry.id === id ? { ...entry, ...change } : entry)));
  }, []);

  const probe = useCallback(
    async (path: string, id: number) => {
      try {
        updateEntry(id, { drive: await backend.driveInfo(path) });
      } catch {
        // Without drive information the card keeps "Checking space…"; nothing blocks on it.
      }
      try {
        updateEntry(id, { speed: await backend.driveSpeed(path) });
      } catch {
        updateEntry(id, { speed: 'failed' });
      }
    },
    [backend, updateEntry],
  );

  /** Adds a folder from the picker (`changing` unset), or changes the card of `changing` to another. */
  const pickLocal = useCallback(
    async (changing?: string) => {
      const title = changing === undefined ? 'Choose a backup destination' : 'Choose another backup destination';
      const chosen = await backend.pickFolder(title);
      if (!mounted.current || chosen === null || chosen === changing) return;
      const list = localRef.current;
      if (list.some((entry) => entry.path === chosen)) {
        // Listed already: a change drops the card being changed, so the folder is listed once.
        if (changing !== undefined) setLocal(firstIsFull(list.filter((entry) => entry.path !== changing)));
        return;
      }
      const at = changing === undefined ? -1 : list.findIndex((entry) => entry.path === changing);
      if (changing !== undefined && at < 0) return;
      const entry: LocalDestination = {
        id: nextId.current++,
        path: chosen,
        role: at < 0 ? 'full' : list[at].role,
        drive: null,
        speed: null,
      };
      setLocal(at < 0 ? [...list, entry] : list.map((old, index) => (index === at ? entry : old)));
      void probe(chosen, entry.id);
    },
    [backend, probe],
  );

  const removeLocal = useCallback((path: string) => {
    setLocal((list) => firstIsFull(list.filter((entry) => entry.path !== path)));
  }, []);

  const setRole = useCallback((path: string, role: DestinationRole) => {
    setLocal((list) =>
      list.map((entry, index) =>
        entry.path !== path || (role === 'selects' && index === 0) ? entry : { ...entry, role },
      ),
    );
  }, []);

  /** Every "selects" card back to a full backup, for when AI cull is turned off. */
  const selectsToFull = useCallback(() => {
    setLocal((list) =>
      list.some((entry) => entry.role === 'selects') ? list.map((entry) => ({ ...entry, role: 'full' as const })) : list,
    );
  }, []);

  // ---- Cloud destinations ---------------------------------------------------------------------
  const [cloud, setCloud] = useState<CloudDestination[]>([]);

  // ---- Gallery refresh ------------------------------------------------------------------------
  const [refreshing, setRefreshing] = useState(false);
  const [refreshError, setRefreshError] = useState<string | null>(null);
  const lastRefresh = useRef(Date.now());
  const accountRef = useRef(account);
  accountRef.current = account;

  const refresh = useCallback(
    async (force: boolean) => {
      const now = Date.now();
      if (!force && now - lastRefresh.current < REFRESH_SPACING_MS) return;
      lastRefresh.current = now;
      setRefreshing(true);
      try {
        const fresh = await backend.refreshGalleries();
        if (!mounted.current) return;
        onAccount(fresh);
        setRefreshError(null);
      } catch (error) {
        if (mounted.current) setRefreshError(String(error));
      } finally {
        if (mounted.current) setRefreshing(false);
      }
    },
    [backend, onAccount],
  );

  useEffect(() => {
    if (!publishing) return;
    const onFocus = () => void refresh(false);
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [publishing, refresh]);

  // ---- Gallery and collection -----------------------------------------------------------------
  const [galleryId, setGalleryId] = useState('');
  const [collectionId, setCollectionId] = useState('');
  const [collections, setCollections] = useState<CollectionList | null>(null);
  const [collectionsNote, setCollectionsNote] = useState<string | null>(null);
  const manage = account.manage;

  const galleryGone = galleryId !== '' && !account.galleries.some((gallery) => gallery.id === galleryId);
  useEffect(() => {
    if (galleryGone) setGalleryId('');
  }, [galleryGone]);
  const chosenGallery = account.galleries.find((gallery) => gallery.id === galleryId) ?? null;

  useEffect(() => {
    setCollectionId('');
    setCollections(null);
    setCollectionsNote(null);
    if (!publishing || galleryId === '') return;
    if (!manage) {
      setCollectionsNote(NO_COLLECTIONS_NOTE);
      return;
    }
    let cancelled = false;
    backend.listCollections(galleryId).then(
      (answer) => {
        if (!cancelled) setCollections(answer);
      },
      (error) => {
        if (!cancelled) setCollectionsNote(String(error));
      },
    );
    return () => {
      cancelled = true;
    };
  }, [backend, galleryId, publishing, manage]);

  // ---- New gallery, new collection, gallery limit ---------------------------------------------
  const [naming, setNaming] = useState<NameDialogKind | null>(null);
  const [limit, setLimit] = useState<GalleryLimit | null>(null);

  const createGallery = useCallback(
    async (title: string) => {
      const answer = await backend.createGallery(title);
      if (!mounted.current) return;
      if (answer.status === 'limitReached') {
        setNaming(null);
        setLimit({ message: answer.message, upgradeUrl: answer.upgradeUrl });
        return;
      }
      const current = accountRef.current;
      const galleries: GalleryRef[] = [...current.galleries.filter((g) => g.id !== answer.gallery.id), answer.gallery].sort(
        (a, b) => a.title.localeCompare(b.title),
      );
      onAccount({ ...current, galleries });
      void refresh(true);
      setGalleryId(answer.gallery.id);
      setNaming(null);
    },
    [backend, onAccount, refresh],
  );

  const galleryRef = useRef(galleryId);
  galleryRef.current = galleryId;
  const createCollection = useCallback(
    async (name: string) => {
      const forGallery = galleryRef.current;
      const created = await backend.createCollection(forGallery, name);
      if (!mounted.current || galleryRef.current !== forGallery) return;
      setCollections((list) => ({
        collections: [...(list?.collections ?? []), created],
        unsortedCount: list?.unsortedCount ?? 0,
      }));
      setCollectionId(created.id);
      setNaming(null);
    },
    [backend],
  );

  const upgrade = useCallback(async () => {
    const url = limit?.upgradeUrl;
    setLimit(null);
    if (url === undefined) return;
    try {
      await backend.openStudioPage(url);
    } catch (error) {
      if (mounted.current) onError(String(error));
    }
  }, [backend, limit, onError]);

  /** The note under the choosers, or null when none is due. */
  const note = refreshError !== null ? `Couldn’t refresh: ${refreshError}` : manage ? collectionsNote : CANNOT_MANAGE_NOTE;

  return {
    local,
    addLocal: useCallback(() => pickLocal(), [pickLocal]),
    changeLocal: useCallback((path: string) => pickLocal(path), [pickLocal]),
    removeLocal,
    setRole,
    selectsToFull,
    cloud,
    setCloud: setCloud as Dispatch<SetStateAction<CloudDestination[]>>,
    refreshing,
    refreshError,
    refresh,
    galleries: account.galleries,
    galleryId,
    chosenGallery,
    chooseGallery: setGalleryId,
    collectionId,
    chooseCollection: setCollectionId,
    collections,
    collectionsNote,
    note,
    manage,
    naming,
    setNaming,
    galleryName: initialGalleryName(jobNumber, effectiveJobName),
    createGallery,
    createCollection,
    limit,
    closeLimit: useCallback(() => setLimit(null), []),
    upgrade,
  };
}

export type PickerState = ReturnType<typeof usePickerState>;
