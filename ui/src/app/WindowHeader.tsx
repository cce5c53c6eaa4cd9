import { History, Search, Settings } from 'lucide-react';
import type { BackendApi } from '../backend/api';
import type { Account } from '../backend/types';
import { BrandNameMark } from '../components/BrandNameMark';
import { Icon } from '../components/icons';
import markUrl from '../assets/vuskfolio-mark.png';
import { SpeedWidget } from './SpeedWidget';
import { StorageBadge } from './StorageBadge';
import { UserAvatar } from './UserAvatar';

export type Overlay = 'settings' | 'search' | 'history';

interface Props {
  backend: BackendApi;
  account: Account | null;
  overlay: Overlay | null;
  historySearch: boolean;
  updateReady: boolean;
  jobActive: boolean;
  liveUploadRate: number | null;
  onToggleOverlay: (overlay: Overlay) => void;
  onSearch: () => void;
  onSignOut: () => void;
}

export function WindowHeader({
  backend,
  account,
  overlay,
  historySearch,
  updateReady,
  jobActive,
  liveUploadRate,
  onToggleOverlay,
  onSearch,
  onSignOut,
}: Props) {
  const profile = account?.profile ?? null;
  const inHistory = overlay === 'history';
  const searchPressed = overlay === 'search' || (inHistory && historySearch);
  return (
    <header className="window-header">
      <div className="window-header__side">
        <span className="window-header__brand" title="VuskVedeve by VuskFolio">
          <img src={markUrl} alt="" width={22} height={22} />
          <BrandNameMark />
        </span>
        {account && (
          <span className="connection" title={account.server}>
            <span className={account.offline ? 'dot dot-warning' : 'dot dot-success'} />
            <span className="connection__text">
              {account.workspace.name} · {account.offline ? 'Offline' : 'Connected'}
            </span>
          </span>
        )}
        {account && <SpeedWidget backend={backend} liveUploadRate={liveUploadRate} />}
      </div>
      <div className="window-header__side window-header__side--end">
        {profile?.storage && <StorageBadge storage={profile.storage} planName={profile.plan?.name ?? account?.plan?.name} />}
        {account && (
          <button
            type="button"
            className="icon-button"
            aria-pressed={searchPressed}
            aria-label={inHistory ? 'Find a job' : 'Search photos'}
            title={inHistory ? 'Find a job' : 'Search photos on this computer'}
            onClick={onSearch}
          >
            <Search size={18} strokeWidth={2} aria-hidden="true" />
          </button>
        )}
        {account && (
          <button
            type="button"
            className="icon-button"
            aria-pressed={inHistory}
            aria-label="Job history"
            title="Job history"
            onClick={() => onToggleOverlay('history')}
          >
            <History size={18} strokeWidth={2} aria-hidden="true" />
          </button>
        )}
        <button
          type="button"
          className="icon-button settings-button"
          aria-pressed={overlay === 'settings'}
          aria-label={updateReady ? 'Settings and help, update ready' : 'Settings and help'}
          title={updateReady ? 'Settings and help · update ready' : 'Settings and help'}
          onClick={() => onToggleOverlay('settings')}
        >
          <Settings size={18} strokeWidth={2} aria-hidden="true" />
          {updateReady && <span className="settings-button__dot" />}
        </button>
        {account && profile && (
          <span className="user-block" title={profile.email}>
            <UserAvatar profile={profile} />
            <span className="user-block__lines">
              <span className="user-block__name">{profile.name || profile.email}</span>
              <span className="user-block__email">{profile.email}</span>
            </span>
          </span>
        )}
        {!jobActive && (
          <button type="button" className="icon-button" aria-label="Sign out of VuskFolio" title="Sign out of VuskFolio" onClick={onSignOut}>
            <Icon name="logout" size={18} />
          </button>
        )}
      </div>
    </header>
  );
}
