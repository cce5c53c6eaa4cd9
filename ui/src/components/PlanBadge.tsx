// The paid-plan badge and the row that offers an upgrade for a feature only the paid plans have.
// The plan names come from the build settings, so a rebranded build names its own tiers.

import { paidPlans, entryPaidPlan } from '../lib/plans';
import { Button } from './Button';
import { Icon } from './icons';

/** "Available on Pro and Studio plans.": the sentence the badge shows as its tooltip. */
export const paidPlansSentence = `Available on ${paidPlans} plans.`;

export function PlanBadge() {
  return (
    <span className="plan-badge" title={paidPlansSentence}>
      <Icon name="crown" size={12} />
      {entryPaidPlan}
    </span>
  );
}

export function PlanUpsellRow({ title, detail, onUpgrade }: { title: string; detail: string; onUpgrade: () => void }) {
  return (
    <div className="plan-upsell" role="group" aria-label={title}>
      <span className="plan-upsell__icon tone-accent">
        <Icon name="crown" />
      </span>
      <span className="plan-upsell__text">
        <span className="plan-upsell__title">
          {title} <PlanBadge />
        </span>
        <span className="caption">
          {detail} {paidPlansSentence}
        </span>
      </span>
      <Button variant="link" size="small" className="plan-upsell__upgrade" onClick={onUpgrade}>
        Upgrade
      </Button>
    </div>
  );
}
