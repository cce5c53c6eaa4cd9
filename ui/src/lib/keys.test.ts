import { describe, expect, it } from 'vitest';
import { ignoredByScreenKeys } from './keys';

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
});
