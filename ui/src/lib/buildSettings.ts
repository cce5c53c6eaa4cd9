// Settings fixed when the program is built, the same values the back end was built with. The
// build fills them in from build-settings.json at the repository root or a configured build
// folder's choice (see ui/build-settings.ts); nothing here is read at run time.

declare const __VEDEVE_PAID_PLANS__: string;
declare const __VEDEVE_SUPPORT_EMAIL__: string;
declare const __VEDEVE_UPDATE_HOST__: string;
declare const __VEDEVE_MODEL_HOST__: string;

// The gallery service's paid plans as plan sentences name them ("Pro and Studio").
export const VEDEVE_PAID_PLANS: string = __VEDEVE_PAID_PLANS__;
// The address support mail goes to.
export const VEDEVE_SUPPORT_EMAIL: string = __VEDEVE_SUPPORT_EMAIL__;
// The host of the signed update feed and of the program's own model mirror.
export const VEDEVE_UPDATE_HOST: string = __VEDEVE_UPDATE_HOST__;
// The host of the public model hub.
export const VEDEVE_MODEL_HOST: string = __VEDEVE_MODEL_HOST__;
