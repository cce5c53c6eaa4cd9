// A stand-in for the new-job view around its destination and gallery pickers: it holds the
// picker state as the view does and takes the view's own values as properties.

import { act } from '@testing-library/react';
import { useState } from 'react';
import type { BackendApi } from '../backend/api';
import type { Account } from '../backend/types';
import { BackupDestinations } from '../newjob/BackupDestinations';
import { usePickerState } from '../newjob/pickerState';
import type { PickerState } from '../newjob/pickerState';
import { GalleryPickers, PublishHead } from '../newjob/PublishPickers';

export interface HarnessProps {
  backend: BackendApi;
  account: Account;
  publishing?: boolean;
  aiCull?: boolean;
  selectFirst?: boolean;
  scannedBytes?: number | null;
  settingsOpen?: boolean;
  jobNumber?: string;
  jobName?: string;
  onError?: (message: string) => void;
  /** Receives the state on every render, for the few checks that read it directly. */
  expose?: (pickers: PickerState, account: Account) => void;
}

export function PickerHarness(props: HarnessProps) {
  const [account, setAccount] = useState(props.account);
  const pickers = usePickerState({
    backend: props.backend,
    account,
    onAccount: setAccount,
    publishing: props.publishing ?? true,
    jobNumber: props.jobNumber ?? '',
    effectiveJobName: props.jobName ?? '',
    onError: props.onError ?? (() => {}),
  });
  props.expose?.(pickers, account);
  return (
    <>
      <BackupDestinations
        backend={props.backend}
        pickers={pickers}
        scannedBytes={props.scannedBytes ?? null}
        aiCull={props.aiCull ?? false}
        selectFirst={props.selectFirst ?? false}
        settingsOpen={props.settingsOpen ?? false}
      />
      <PublishHead pickers={pickers} />
      <GalleryPickers pickers={pickers} />
    </>
  );
}

export interface Deferred<T> {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (error: unknown) => void;
}

/** A promise that the test settles when it chooses. */
export function deferred<T>(): Deferred<T> {
  let resolve!: (value: T) => void;
  let reject!: (error: unknown) => void;
  const promise = new Promise<T>((yes, no) => {
    resolve = yes;
    reject = no;
  });
  return { promise, resolve, reject };
}

/** Lets pending answers and the renders they cause run. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 4; i += 1) await act(async () => {});
}
