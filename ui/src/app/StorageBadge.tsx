import type { Storage } from '../backend/types';
import { storageFigures } from './progress';

export function StorageBadge({ storage, planName }: { storage: Storage | null | undefined; planName?: string | null }) {
  const figures = storageFigures(storage, planName);
  if (!figures) return null;
  const rounded = Math.round(figures.percent);
  return (
    <div className={figures.tone ? `storage-badge tone-${figures.tone}` : 'storage-badge'} title={figures.tooltip}>
      <span className="storage-badge__label">{figures.label}</span>
      <span
        className="storage-badge__bar"
        role="progressbar"
        aria-label="VuskFolio storage used"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={rounded}
      >
        <span className="storage-badge__fill" style={{ width: `${figures.percent}%` }} />
      </span>
    </div>
  );
}
