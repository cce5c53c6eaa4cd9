// The views that the frame shows. Each slot is a plain placeholder until its own view exists; a
// view replaces its placeholder here and receives the same properties.

import type { ComponentType } from 'react';
import type { BackendApi } from '../backend/api';
import type { Account, UpdateStatus } from '../backend/types';
import { JobView as JobTabView } from '../job/JobView';
import { NewJobView as NewJobScreen } from '../newjob/NewJobView';
import { JobHistoryView } from '../history/JobHistoryView';
import { PhotoSearchView } from '../search/PhotoSearchView';
import { SettingsView as SettingsOverlay } from '../settings/SettingsView';

export interface NewJobViewProps {
  backend: BackendApi;
  account: Account;
  onAccount: (account: Account) => void;
  onStarted: (jobId: string) => void;
  busySources: string[];
  jobsOpen: number;
  settingsOpen: boolean;
}

export interface JobViewProps {
  backend: BackendApi;
  jobId: string;
  onClose: () => void;
}

export interface SettingsViewProps {
  backend: BackendApi;
  account: Account | null;
  update: UpdateStatus;
  jobActive: boolean;
  onClose: () => void;
}

export interface SearchViewProps {
  backend: BackendApi;
  onClose: () => void;
}

export interface HistoryViewProps {
  backend: BackendApi;
  searching: boolean;
  onCloseSearch: () => void;
  onOpen: (jobId: string) => void;
  onClose: () => void;
}

export { SignInView } from '../signin/SignInView';
export const NewJobView: ComponentType<NewJobViewProps> = NewJobScreen;
export const JobView: ComponentType<JobViewProps> = JobTabView;
export const SettingsView: ComponentType<SettingsViewProps> = SettingsOverlay;
export const SearchView: ComponentType<SearchViewProps> = PhotoSearchView;
export const HistoryView: ComponentType<HistoryViewProps> = JobHistoryView;
