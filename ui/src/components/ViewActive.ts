import { createContext, useContext } from 'react';

/**
 * True only for the current tab while no overlay is open. The frame provides it to each tab's
 * content; dialogs show themselves only while it is true.
 */
export const ViewActiveContext = createContext(true);

export function useViewActive(): boolean {
  return useContext(ViewActiveContext);
}
