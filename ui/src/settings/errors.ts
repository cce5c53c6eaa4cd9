// A failed call's text, as the back end wrote it.
export const errorText = (err: unknown): string => (err instanceof Error ? err.message : String(err));
