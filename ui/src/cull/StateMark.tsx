// A decision's 20-pixel round mark and its label, shared by the filter menu and the photo cards.

import type { CullState } from '../backend/types';
import { Icon } from '../components/icons';
import type { IconName } from '../components/icons';

export const STATE_LABELS: Record<CullState, string> = {
  keeper: 'Keeper',
  look: 'Needs a look',
  similar: 'Similar',
  reject: 'Rejected',
};

const MARKS: Record<CullState, { icon: IconName; size: number }> = {
  keeper: { icon: 'check', size: 12 },
  look: { icon: 'eye', size: 12 },
  similar: { icon: 'similar', size: 11 },
  reject: { icon: 'close', size: 12 },
};

export function StateMark({ state }: { state: CullState }) {
  const { icon, size } = MARKS[state];
  return (
    <span className={`state-mark state-mark--${state}`} data-state={state} aria-hidden="true">
      <Icon name={icon} size={size} />
    </span>
  );
}
