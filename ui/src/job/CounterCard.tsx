import { memo } from 'react';
import type { Tone } from '../app/progress';
import markUrl from '../assets/vuskfolio-mark.png';
import { Icon } from '../components/icons';
import { formatCount } from '../lib/format';
import { percentOf } from './derive';

export type CounterIcon = 'drive' | 'originals' | 'previews' | 'gallery';

export interface CounterCardProps {
  icon: CounterIcon;
  label: string;
  title: string;
  value: number;
  total: number;
  tone: Tone;
  tag: string;
  note?: string | null;
}

function CounterGlyph({ icon }: { icon: CounterIcon }) {
  if (icon === 'gallery') return <img src={markUrl} alt="" width={16} height={16} />;
  return <Icon name={icon === 'drive' ? 'drive' : icon === 'originals' ? 'lock' : 'image'} />;
}

/**
 * One progress figure of the job. Its inputs are plain values, so a card whose figures did not
 * change stays as it is while the job's other cards move.
 */
export const CounterCard = memo(function CounterCard({ icon, label, title, value, total, tone, tag, note }: CounterCardProps) {
  return (
    <div className="counter-card card" title={title} data-tone={tone}>
      <div className="counter-card__head">
        <span className={tone === 'success' ? 'counter-card__tile is-ready' : 'counter-card__tile'}>
          <CounterGlyph icon={icon} />
        </span>
        <span className="vusk-eyebrow counter-card__label">{label}</span>
      </div>
      <div className="counter-card__figure">
        <span className="counter-card__value">{formatCount(value)}</span>
        <span className="counter-card__total">/ {formatCount(total)}</span>
      </div>
      <span className={`status-chip tone-${tone}`}>{tag}</span>
      <div
        className={`progress progress--${tone}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={Math.round(percentOf(value, total))}
      >
        <span className="progress__fill" style={{ width: `${percentOf(value, total)}%` }} />
      </div>
      {note && <p className="caption counter-card__note">{note}</p>}
    </div>
  );
});
