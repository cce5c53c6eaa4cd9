// The local destination cards of the "Backup destinations" column, with their role, space and
// speed, followed by the way to add more: the destination menu, or in select-first, where only
// drives take selects, a plain "Add a drive" row.

import { Usb } from 'lucide-react';
import './pickers.css';
import type { BackendApi } from '../backend/api';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';
import { ViewSwitch } from '../components/ViewSwitch';
import { formatBytes, shortPath, volumeName } from '../lib/format';
import { DestinationMenu } from './DestinationMenu';
import { lacksRoom } from './pickerState';
import type { DestinationRole, LocalDestination, PickerState } from './pickerState';

export interface BackupDestinationsProps {
  backend: BackendApi;
  pickers: PickerState;
  /** The scanned size of the source in bytes, or null before a scan answered. */
  scannedBytes: number | null;
  aiCull: boolean;
  selectFirst: boolean;
  settingsOpen: boolean;
}

function speedText(speed: LocalDestination['speed']): string {
  if (speed === null) return 'Testing speed…';
  if (speed === 'failed') return 'Speed unknown';
  return `~${Math.round(speed)} MB/s`;
}

function usedPercent(destination: LocalDestination): number {
  const drive = destination.drive;
  if (!drive || drive.total <= 0) return 0;
  return Math.min(100, Math.max(0, Math.round((1 - drive.free / drive.total) * 100)));
}

function LocalCard({
  destination,
  first,
  selectFirst,
  aiCull,
  scannedBytes,
  pickers,
}: {
  destination: LocalDestination;
  first: boolean;
  selectFirst: boolean;
  aiCull: boolean;
  scannedBytes: number | null;
  pickers: PickerState;
}) {
  const { path, drive } = destination;
  const place = selectFirst ? 'Selects' : first ? 'Primary' : 'Mirror';
  const tight = lacksRoom(destination, scannedBytes);
  const used = usedPercent(destination);
  const caption = first ? 'The first drive keeps the working copy.' : aiCull ? null : 'Turn on AI cull first.';
  return (
    <div className="destination-card" data-tight={tight || undefined}>
      <div className="destination-card__head">
        {drive?.kind === 'removable' ? <Usb size={16} strokeWidth={1.5} aria-hidden="true" /> : <Icon name="drive" />}
        <span className="destination-card__name">
          {drive?.label ?? volumeName(path)} · {place}
        </span>
        {drive && <span className="destination-card__tag">{drive.kind === 'removable' ? 'USB' : 'LOCAL'}</span>}
        <Button variant="icon" size="small" title="Change folder" aria-label={`Change ${path}`} onClick={() => void pickers.changeLocal(path)}>
          <Icon name="folder" />
        </Button>
        <Button variant="icon" size="small" icon="close" title="Remove" aria-label={`Remove ${path}`} onClick={() => pickers.removeLocal(path)} />
      </div>
      <div className="destination-card__path mono" title={path}>
        {path}
      </div>
      {!selectFirst && (
        <div className="destination-card__role">
          <ViewSwitch<DestinationRole>
            fill
            ariaLabel={`What ${shortPath(path)} holds`}
            value={destination.role}
            onChange={(role) => pickers.setRole(path, role)}
            options={[
              { value: 'full', label: 'Full backup', shortLabel: 'Full', icon: 'drive' },
              { value: 'selects', label: 'Selects only', shortLabel: 'Selects', icon: 'image', disabled: first || !aiCull },
            ]}
          />
          {caption && <p className="caption">{caption}</p>}
        </div>
      )}
      <div
        className="destination-card__bar"
        role="meter"
        aria-label="Space used"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={used}
      >
        <div className="destination-card__fill" style={{ width: `${used}%` }} />
      </div>
      <div className="destination-card__foot caption">
        <span className="destination-card__space">
          {drive ? (
            <>
              {formatBytes(drive.free)} free of {formatBytes(drive.total)}
              {tight && <span className="tone-danger"> · not enough for this card</span>}
            </>
          ) : (
            'Checking space…'
          )}
        </span>
        <span className="destination-card__speed">{speedText(destination.speed)}</span>
      </div>
    </div>
  );
}

export function BackupDestinations({ backend, pickers, scannedBytes, aiCull, selectFirst, settingsOpen }: BackupDestinationsProps) {
  return (
    <div className="backup-destinations">
      {pickers.local.map((destination, index) => (
        <LocalCard
          key={destination.id}
          destination={destination}
          first={index === 0}
          selectFirst={selectFirst}
          aiCull={aiCull}
          scannedBytes={scannedBytes}
          pickers={pickers}
        />
      ))}
      {selectFirst ? (
        <button type="button" className="destination-add" onClick={() => void pickers.addLocal()}>
          <Icon name="plus" />
          <span>Add a drive</span>
        </button>
      ) : (
        <DestinationMenu
          backend={backend}
          destinations={pickers.cloud}
          onChange={pickers.setCloud}
          onAddLocal={() => void pickers.addLocal()}
          settingsOpen={settingsOpen}
        />
      )}
    </div>
  );
}
