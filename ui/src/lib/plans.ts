// The gallery service's paid plan tiers, named once from the build settings.
import { VEDEVE_PAID_PLANS } from './buildSettings';

/** Every paid tier as one phrase, e.g. "Pro and Studio". */
export const paidPlans = VEDEVE_PAID_PLANS;

/** The short name of the entry-level paid tier: the first name of the phrase. */
export const entryPaidPlan = VEDEVE_PAID_PLANS.split(/,| and /)[0].trim();

/** The gallery service's free plan, as sentences about plan limits name it. */
export const freePlan = 'Free';
