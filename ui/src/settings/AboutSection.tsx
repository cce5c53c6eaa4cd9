// "About and updates": the version and system, the gallery plan, the software update with its one
// action, the automatic-update switch and the two people-detection switches. The switches show
// what the back end last confirmed (`aboutInfo`, `aboutPeople`), so one that fails to save snaps
// back. The update row follows the status the frame passes in; the back end announces every change
// of it, so nothing here sets it.

import { useEffect, useRef, useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { Account, AppInfo, PeopleSettings, UpdateStatus } from '../backend/types';
import { Button } from '../components/Button';
import { freePlan } from '../lib/plans';
import { accountPlan } from '../newjob/publishing';
import { SwitchRow } from '../newjob/SwitchRow';
import { errorText } from './errors';
import { SettingsPanel, SettingsRow } from './SettingsRow';
import { updateStatusText } from './updateStatus';

const NO_PLAN_HINT = `VuskFolio didn’t report your plan, so the ${freePlan} plan’s rules apply: RAW is backed up only.`;
const JOB_OPEN_NOTE = 'A job is open. The update installs when you restart after it finishes. Uploads are never interrupted.';
const AUTO_SCAN_HINT = 'Looks for faces right away, so With or Without answers instantly. Off: it starts only when you choose With or Without.';

export function AboutSection({ backend, account, update, jobActive }: {
  backend: BackendApi;
  account: Account | null;
  update: UpdateStatus;
  jobActive: boolean;
}) {
  const [aboutInfo, setAboutInfo] = useState<AppInfo | null>(null);
  const [aboutPeople, setAboutPeople] = useState<PeopleSettings | null>(null);
  const [installing, setInstalling] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    backend.appInfo().then(
      (info) => alive.current && setAboutInfo(info),
      (err) => alive.current && setError(errorText(err)),
    );
    backend.peopleSettings().then(
      (people) => alive.current && setAboutPeople(people),
      (err) => alive.current && setError(errorText(err)),
    );
    return () => {
      alive.current = false;
    };
  }, [backend]);

  // Every action clears the alert first and shows its own failure there.
  const act = <T,>(call: () => Promise<T>, done?: (value: T) => void, always?: () => void) => {
    setError(null);
    call()
      .then(
        (value) => alive.current && done?.(value),
        (err) => alive.current && setError(errorText(err)),
      )
      .finally(() => alive.current && always?.());
  };

  const setAutoUpdate = (enabled: boolean) =>
    act(
      () => backend.setAutoUpdate(enabled),
      () => setAboutInfo((info) => info && { ...info, autoUpdate: enabled }),
    );
  const setPeople = (change: Partial<PeopleSettings>) => {
    const next = { ...(aboutPeople ?? { detection: false, autoScan: true }), ...change };
    act(
      () => backend.setPeopleSettings(next),
      () => setAboutPeople(next),
    );
  };
  const install = () => {
    setInstalling(true);
    act(() => backend.installUpdate(), undefined, () => setInstalling(false));
  };

  const plan = account ? accountPlan(account) : null;
  const state = update.state;
  const busy = state === 'checking' || state === 'downloading';
  const iconClass = [state === 'available' || state === 'ready' ? 'tone-accent' : '', busy ? 'vusk-spin' : ''].filter(Boolean).join(' ');

  let updateButton = null;
  if (state === 'available') {
    updateButton = <Button onClick={() => act(() => backend.downloadUpdate())}>Download</Button>;
  } else if (state === 'ready') {
    updateButton = (
      <Button variant="primary" disabled={jobActive} loading={installing} onClick={install}>
        Restart to update
      </Button>
    );
  } else if (state !== 'notConfigured') {
    const label = state === 'failed' ? 'Try again' : state === 'downloading' ? 'Downloading' : 'Check for updates';
    updateButton = (
      <Button loading={busy} onClick={() => act(() => backend.checkForUpdates())}>
        {label}
      </Button>
    );
  }

  return (
    <div className="settings-section">
      <SettingsPanel title="About">
        <SettingsRow
          icon="shield"
          title="VuskVedeve"
          hint={aboutInfo ? `Version ${aboutInfo.version} · build ${aboutInfo.build}` : 'Reading version…'}
        />
        <SettingsRow icon="drive" title="System" hint={aboutInfo ? aboutInfo.os : '…'} />
        {account && (
          <SettingsRow
            icon="crown"
            iconClass={plan?.raw ? 'tone-accent' : undefined}
            title={`VuskFolio plan · ${plan ? plan.name : 'not reported'}`}
            hint={!plan ? NO_PLAN_HINT : plan.raw ? 'RAW photos publish to your galleries.' : 'Supported photos publish. RAW is backed up only.'}
          >
            {!plan?.raw && (
              <Button variant="link" size="small" onClick={() => act(() => backend.openPlanPage())}>
                Upgrade
              </Button>
            )}
          </SettingsRow>
        )}
      </SettingsPanel>

      <SettingsPanel title="Updates">
        <SettingsRow
          icon="retry"
          iconClass={iconClass || undefined}
          title="Software update"
          hint={updateStatusText(update)}
          hintClass={state === 'failed' ? 'tone-danger' : undefined}
          live
        >
          {updateButton}
        </SettingsRow>
        {update.state === 'available' && update.notes && <p className="settings-note">{update.notes}</p>}
        {state === 'ready' && jobActive && <p className="settings-note">{JOB_OPEN_NOTE}</p>}
        <SwitchRow
          icon="download"
          label="Download updates automatically"
          hint="Checks a few times a day and downloads while no job is running. Installing always waits for you."
          checked={aboutInfo?.autoUpdate ?? true}
          disabled={!aboutInfo || !aboutInfo.updatesConfigured}
          onChange={setAutoUpdate}
        />
      </SettingsPanel>

      <SettingsPanel title="People">
        <SwitchRow
          icon="face"
          label="Find people in photos"
          hint="Lets a job keep only photos with or without people. Faces are counted on this computer; only the count is kept."
          checked={aboutPeople?.detection ?? false}
          disabled={!aboutPeople}
          onChange={(on) => setPeople({ detection: on })}
        />
        <SwitchRow
          icon="card"
          label="Start as soon as a card is inserted"
          ariaLabel="Start finding people as soon as a card is inserted"
          hint={aboutPeople && !aboutPeople.detection ? 'Turn on Find people in photos first.' : AUTO_SCAN_HINT}
          checked={!!aboutPeople && aboutPeople.detection && aboutPeople.autoScan}
          disabled={!aboutPeople || !aboutPeople.detection}
          onChange={(on) => setPeople({ autoScan: on })}
        />
      </SettingsPanel>

      {error && (
        <p className="vusk-alert" role="alert">
          {error}
        </p>
      )}
    </div>
  );
}
