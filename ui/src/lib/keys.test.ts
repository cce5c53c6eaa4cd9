import { describe, expect, it } from 'vitest';
import { PHOTO_SURFACE, ignoredByScreenKeys } from './keys';

// Dispatches from `target`, with the whole tree it belongs to in the document.
function keyFrom(target: Element, init: KeyboardEventInit = {}, handled = false): KeyboardEvent {
  let root = target;
  while (root.parentElement) root = root.parentElement;
  document.body.append(root);
  let seen!: KeyboardEvent;
  const listener = (event: Event) => {
    seen = event as KeyboardEvent;
  };
  window.addEventListener('keydown', listener);
  if (handled) target.addEventListener('keydown', (event) => event.preventDefault(), { once: true });
  target.dispatchEvent(new KeyboardEvent('keydown', { key: 'k', bubbles: true, cancelable: true, ...init }));
  window.removeEventListener('keydown', listener);
  root.remove();
  return seen;
}

const el = (html: string) => {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  return holder.firstElementChild!;
};

describe('screen-wide key guard', () => {
  it.each([
    ['a plain key on the page', () => keyFrom(el('<div tabindex="0"></div>')), false],
    ['a key on a button', () => keyFrom(el('<button></button>')), false],
    ['a key on a checkbox', () => keyFrom(el('<input type="checkbox">')), false],
    ['a key already handled', () => keyFrom(el('<div></div>'), {}, true), true],
    ['Ctrl', () => keyFrom(el('<div></div>'), { ctrlKey: true }), true],
    ['Cmd', () => keyFrom(el('<div></div>'), { metaKey: true }), true],
    ['Alt', () => keyFrom(el('<div></div>'), { altKey: true }), true],
    ['a text field', () => keyFrom(el('<input type="text">')), true],
    ['a search field', () => keyFrom(el('<input type="search">')), true],
    ['a text area', () => keyFrom(el('<textarea></textarea>')), true],
    ['a select', () => keyFrom(el('<select></select>')), true],
    ['an editable element', () => keyFrom(el('<div contenteditable="true"></div>')), true],
    ['inside an editable element', () => keyFrom(el('<div contenteditable="true"><p><span>x</span></p></div>').querySelector('span')!), true],
    ['inside a plain-text editable element', () => keyFrom(el('<div contenteditable="plaintext-only"><span>x</span></div>').querySelector('span')!), true],
    ['inside a non-editable element', () => keyFrom(el('<div contenteditable="false"><span>x</span></div>').querySelector('span')!), false],
  ])('%s', (_name, make, ignored) => expect(ignoredByScreenKeys(make())).toBe(ignored));

  // A control's own keys stay with it: Enter on a focused "Rotate left" must turn, never approve.
  const SPACE = { key: ' ' };
  const ENTER = { key: 'Enter' };
  it.each([
    ['Enter on a button', '<button>Rotate left</button>', ENTER, true],
    ['Space on a button', '<button>Reset</button>', SPACE, true],
    ['Enter on a submit input', '<input type="submit">', ENTER, true],
    ['Enter on a link', '<a href="#x">Open</a>', ENTER, true],
    ['Enter on an anchor without an address', '<a>Plain</a>', ENTER, false],
    ['Enter on a switch', '<div role="switch" tabindex="0"></div>', ENTER, true],
    ['Space on a switch', '<div role="switch" tabindex="0"></div>', SPACE, true],
    ['Enter on a check box', '<input type="checkbox">', ENTER, true],
    ['Space on a check box', '<input type="checkbox">', SPACE, true],
    ['Space on a role check box', '<span role="checkbox" tabindex="0"></span>', SPACE, true],
    ['Enter on a summary', '<details><summary>More</summary></details>', ENTER, true],
    ['Enter on a slider', '<input type="range">', ENTER, true],
    ['Enter on a menu item', '<div role="menuitem" tabindex="0"></div>', ENTER, true],
    ['ArrowLeft on a slider', '<input type="range">', { key: 'ArrowLeft' }, true],
    ['ArrowDown on a role slider', '<div role="slider" tabindex="0"></div>', { key: 'ArrowDown' }, true],
    ['Home on a slider', '<input type="range">', { key: 'Home' }, true],
    ['ArrowUp on a separator', '<div role="separator" tabindex="0"></div>', { key: 'ArrowUp' }, true],
    ['ArrowDown on a button', '<button>Rotate</button>', { key: 'ArrowDown' }, false],
    ['a letter on a button', '<button>Rotate</button>', { key: 'r' }, false],
    ['Escape on a button', '<button>Rotate</button>', { key: 'Escape' }, false],
    ['Enter on a plain focusable element', '<div tabindex="0"></div>', ENTER, false],
    ['Space on the page body', '<section><p>x</p></section>', SPACE, false],
  ])('%s', (_name, html, init, ignored) => {
    const element = el(html);
    const target = element.querySelector('summary') ?? element;
    expect(ignoredByScreenKeys(keyFrom(target, init))).toBe(ignored);
  });

  it.each([
    ['a letter', { key: 'a' }],
    ['Enter', ENTER],
    ['Space', SPACE],
    ['ArrowDown', { key: 'ArrowDown' }],
    ['Escape', { key: 'Escape' }],
    ['Backspace', { key: 'Backspace' }],
    ['Delete', { key: 'Delete' }],
  ])('%s from inside a listbox or menu is ignored', (_name, init) => {
    for (const html of [
      '<ul role="listbox"><li role="option" tabindex="0"><span>x</span></li></ul>',
      '<div role="menu"><div role="menuitem" tabindex="0"><span>x</span></div></div>',
      '<div role="listbox" tabindex="0"><span>x</span></div>',
    ]) {
      const root = el(html);
      expect(ignoredByScreenKeys(keyFrom(root.querySelector('span')!, init))).toBe(true);
      expect(ignoredByScreenKeys(keyFrom(root, init))).toBe(true);
    }
  });

  it.each([
    ['Enter', ENTER, false],
    ['Space', SPACE, false],
    ['ArrowDown', { key: 'ArrowDown' }, false],
    ['Ctrl+Enter', { key: 'Enter', ctrlKey: true }, true],
  ])('%s on a marked photo surface inside a listbox', (_name, init, ignored) => {
    const list = el(`<div role="listbox"><div role="option" tabindex="0" ${PHOTO_SURFACE}><input type="checkbox"></div></div>`);
    const still = list.querySelector(`[${PHOTO_SURFACE}]`)!;
    expect(ignoredByScreenKeys(keyFrom(still, init))).toBe(ignored);
    // The tick box on the still keeps its own keys.
    expect(ignoredByScreenKeys(keyFrom(still.querySelector('input')!, init))).toBe(true);
  });

  it('Enter on a marked button surface reaches the map', () => {
    expect(ignoredByScreenKeys(keyFrom(el(`<button ${PHOTO_SURFACE}></button>`), ENTER))).toBe(false);
  });
});
