import { useEffect, useRef } from 'react';

// Input types that take typed text; keys typed there belong to the field, not to a screen's key map.
const NON_TEXT_INPUTS = new Set(['button', 'checkbox', 'color', 'file', 'image', 'radio', 'range', 'reset', 'submit']);

/**
 * The attribute a view puts on its own photo surfaces (a still in a rail, a card in a grid). Enter
 * and Space pressed there belong to the view's map, even where the surface is itself focusable.
 */
export const PHOTO_SURFACE = 'data-photo-surface';

// Roles whose element does something of its own on Enter or Space: pressing there must never
// also approve, pick or tick through a screen's map.
const PRESSABLE = new Set([
  'button',
  'link',
  'checkbox',
  'switch',
  'radio',
  'tab',
  'slider',
  'menuitem',
  'menuitemcheckbox',
  'menuitemradio',
  'option',
]);
// Roles that move by their own arrow keys (and, for a slider, its other value keys).
const ARROW_ROLES = new Set(['slider', 'separator', 'radio', 'menuitem', 'menuitemcheckbox', 'menuitemradio']);
const ARROWS = new Set(['ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight']);
const SLIDER_KEYS = new Set(['Home', 'End', 'PageUp', 'PageDown']);
// Inside an open list or menu every key is the list's: it picks, moves, types ahead or closes.
const LIST_CONTAINERS = '[role="menu"], [role="menubar"], [role="listbox"]';

/** The role an element plays for the keyboard: its own role attribute, else the one its tag implies. */
function roleOf(element: Element): string | null {
  const explicit = element.getAttribute('role')?.trim().split(/\s+/)[0];
  if (explicit) return explicit;
  // <summary> toggles its <details> on Enter and Space; it has no element interface of its own.
  if (element instanceof HTMLButtonElement || element.tagName === 'SUMMARY') return 'button';
  if (element instanceof HTMLAnchorElement || element instanceof HTMLAreaElement) return element.hasAttribute('href') ? 'link' : null;
  if (element instanceof HTMLInputElement) {
    switch (element.type) {
      case 'checkbox':
        return 'checkbox';
      case 'radio':
        return 'radio';
      case 'range':
        return 'slider';
      case 'button':
      case 'submit':
      case 'reset':
      case 'image':
      case 'color':
      case 'file':
        return 'button';
    }
  }
  return null;
}

function isTextEntry(target: Element): boolean {
  if (target instanceof HTMLTextAreaElement || target instanceof HTMLSelectElement) return true;
  if (target instanceof HTMLInputElement) return !NON_TEXT_INPUTS.has(target.type);
  if (target instanceof HTMLElement && target.isContentEditable) return true;
  return target.closest('[contenteditable=""], [contenteditable="true"], [contenteditable="plaintext-only"]') !== null;
}

/**
 * Whether a screen-wide key map (approve view, cull screen, stack viewer) must leave this key
 * alone: it was already handled, carries Ctrl, Cmd or Alt, comes from a text field, text area,
 * select or editable element, comes from inside an open list or menu, or is a key the focused
 * control acts on itself (Enter and Space on a button, link, tick box, switch, slider or menu
 * item; the arrows on a slider, separator or menu). A view's own photo surfaces, marked with
 * `PHOTO_SURFACE`, pass their keys to the map.
 */
export function ignoredByScreenKeys(event: KeyboardEvent): boolean {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return true;
  const target = event.target;
  if (!(target instanceof Element)) return false;
  if (isTextEntry(target)) return true;
  if (target.hasAttribute(PHOTO_SURFACE)) return false;
  if (target.closest(LIST_CONTAINERS) !== null) return true;
  const role = roleOf(target);
  if (role === null) return false;
  const key = event.key;
  if ((key === 'Enter' || key === ' ' || key === 'Spacebar') && PRESSABLE.has(role)) return true;
  if (ARROWS.has(key) && ARROW_ROLES.has(role)) return true;
  return role === 'slider' && SLIDER_KEYS.has(key);
}

/** Listens on the whole window while `active`, passing on only the keys the screen may take. */
export function useScreenKeys(handler: (event: KeyboardEvent) => void, active: boolean): void {
  const latest = useRef(handler);
  useEffect(() => {
    latest.current = handler;
  });
  useEffect(() => {
    if (!active) return;
    const listener = (event: KeyboardEvent) => {
      if (!ignoredByScreenKeys(event)) latest.current(event);
    };
    window.addEventListener('keydown', listener);
    return () => window.removeEventListener('keydown', listener);
  }, [active]);
}
