// Build settings that the interface shows. Stand-in values until the shared build settings land.
export const VEDEVE_PAID_PLANS = 'Pro and Studio';
