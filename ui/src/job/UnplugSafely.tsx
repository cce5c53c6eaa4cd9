// Ejects the memory card and the backup drives of a job that no longer runs.

import { useEffect, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { DriveInfo } from '../backend/types';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { volumeName } from '../lib/format';

export interface UnplugSafelyProps {
  backend: BackendApi;
  source: string;
  sourceLabel: string;
  destinations: string[];
  backupComplete: boolean;
  selectFirst: boolean;
}

export interface EjectableDrive {
  /** The volume's own path: folders of mounted drives are case-sensitive, so it is never folded. */
  key: string;
  path: string;
  name: string;
  card: boolean;
}

type EjectState = { state: 'idle' } | { state: 'ejecting' } | { state: 'ejected' } | { state: 'error'; message: string };

interface Answer {
  path: string;
  card: boolean;
  info: DriveInfo;
}

/** One row per ejectable volume, the card first; paths on a volume already listed join its row. */
export function ejectableDrives(answers: Answer[], sourceLabel: string): EjectableDrive[] {
  const drives: EjectableDrive[] = [];
  for (const { path, card, info } of answers) {
    if (!info.ejectable) continue;
    const key = info.volume ?? path;
    const existing = drives.find((drive) => drive.key === key);
    if (existing) {
      if (card && !existing.card) Object.assign(existing, { card: true, name: sourceLabel });
      continue;
    }
    drives.push({ key, path: key, name: card ? sourceLabel : info.label || volumeName(path), card });
  }
  return [...drives.filter((drive) => drive.card), ...drives.filter((drive) => !drive.card)];
}

export function UnplugSafely({ backend, source, sourceLabel, destinations, backupComplete, selectFirst }: UnplugSafelyProps) {
  const [drives, setDrives] = useState<EjectableDrive[]>([]);
  const [states, setStates] = useState<Record<string, EjectState>>({});
  // Destination texts that name a cloud folder are not paths and have no drive to ask about.
  const local = destinations.filter((path) => !path.startsWith('cloud:'));
  const inputs = JSON.stringify([source, sourceLabel, local]);

  useEffect(() => {
    const [from, label, paths] = JSON.parse(inputs) as [string, string, string[]];
    let live = true;
    const asked = [{ path: from, card: true }, ...paths.map((path) => ({ path, card: false }))].filter((a) => a.path !== '');
    Promise.allSettled(asked.map((a) => backend.driveInfo(a.path))).then((results) => {
      if (!live) return;
      const answers: Answer[] = [];
      results.forEach((result, index) => {
        if (result.status === 'fulfilled') answers.push({ ...asked[index], info: result.value });
      });
      setDrives(ejectableDrives(answers, label));
    });
    return () => {
      live = false;
    };
  }, [backend, inputs]);

  if (drives.length === 0) return null;
  const stateOf = (key: string): EjectState => states[key] ?? { state: 'idle' };
  const anyEjecting = drives.some((drive) => stateOf(drive.key).state === 'ejecting');
  const waiting = drives.filter((drive) => ['idle', 'error'].includes(stateOf(drive.key).state));

  const eject = async (drive: EjectableDrive) => {
    setStates((all) => ({ ...all, [drive.key]: { state: 'ejecting' } }));
    try {
      await backend.ejectVolume(drive.path);
      setStates((all) => ({ ...all, [drive.key]: { state: 'ejected' } }));
    } catch (err) {
      setStates((all) => ({ ...all, [drive.key]: { state: 'error', message: String(err) } }));
    }
  };
  const ejectAll = async () => {
    for (const drive of waiting) await eject(drive);
  };

  return (
    <section className="card unplug" aria-label="Unplug safely">
      <div className="job-card__head">
        <h2 className="job-card__title">Unplug safely</h2>
        {waiting.length > 1 && (
          <span className="job-card__actions">
            <Button size="small" disabled={anyEjecting} onClick={ejectAll}>
              Eject all
            </Button>
          </span>
        )}
      </div>
      <ul className="unplug__rows">
        {drives.map((drive) => {
          const state = stateOf(drive.key);
          return (
            <li key={drive.key} className="unplug__row">
              <Icon name={drive.card ? 'card' : 'drive'} />
              <div className="unplug__text">
                <span className="unplug__name" title={drive.path}>
                  {drive.name}
                </span>
                {state.state === 'error' && (
                  <p className="unplug__error tone-danger" role="alert">
                    {state.message}
                  </p>
                )}
                {drive.card && !backupComplete && state.state !== 'ejected' && (
                  <p className="caption tone-warning">
                    {selectFirst
                      ? 'Your selects are not on the drive yet. Keep the card in until they are.'
                      : 'Not every original is verified yet. Keep the card until it is.'}
                  </p>
                )}
              </div>
              {state.state === 'ejected' ? (
                <span className="status-chip tone-success">Safe to remove</span>
              ) : (
                <Button size="small" disabled={anyEjecting} onClick={() => eject(drive)}>
                  {state.state === 'ejecting' ? 'Ejecting…' : state.state === 'error' ? 'Try again' : 'Eject'}
                </Button>
              )}
            </li>
          );
        })}
      </ul>
    </section>
  );
}
