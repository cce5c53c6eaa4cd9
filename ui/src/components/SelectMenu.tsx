import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import type { KeyboardEvent as ReactKeyboardEvent, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { NamedIcon } from './icons';
import type { NamedIconName } from './icons';

export interface SelectOption {
  value: string;
  label: string;
  icon?: NamedIconName;
  /** A drawn mark in place of a named icon (the cull decision's round mark). */
  mark?: ReactNode;
  disabled?: boolean;
}

export interface SelectMenuProps {
  value: string;
  options: SelectOption[];
  onChange: (value: string) => void;
  label?: string;
  ariaLabel?: string;
  id?: string;
  disabled?: boolean;
  placeholder?: string;
  displayValue?: string;
  triggerIcon?: NamedIconName;
  menuMinWidth?: number;
  className?: string;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  maxHeight: number;
  upward: boolean;
}

interface Rect {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

/** Where the list goes: below the button, or above it when there is clearly more room there. */
export function placeList(button: Rect, viewWidth: number, viewHeight: number, minWidth: number): Placement {
  const width = Math.min(Math.max(button.width, minWidth), Math.max(180, viewWidth - 16));
  const left = Math.min(Math.max(button.left, 8), Math.max(8, viewWidth - width - 8));
  const roomBelow = viewHeight - button.bottom - 12;
  const roomAbove = button.top - 12;
  const upward = roomBelow < 140 && roomAbove > roomBelow;
  const maxHeight = Math.min(280, Math.max(96, upward ? roomAbove : roomBelow));
  const top = upward ? button.top - 6 : button.bottom + 6;
  return { left, top, width, maxHeight, upward };
}

const TYPE_AHEAD_RESET_MS = 600;

export function SelectMenu({
  value,
  options,
  onChange,
  label,
  ariaLabel,
  id,
  disabled = false,
  placeholder = 'Select…',
  displayValue,
  triggerIcon,
  menuMinWidth = 190,
  className,
}: SelectMenuProps) {
  const generatedId = useId().replace(/[^a-zA-Z0-9_-]/g, '');
  const buttonId = id ?? `vusk-select-${generatedId}`;
  const listId = `${buttonId}-list`;
  const rootRef = useRef<HTMLDivElement>(null);
  const buttonRef = useRef<HTMLButtonElement>(null);
  const listRef = useRef<HTMLUListElement>(null);
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState<number | null>(null);
  const [placement, setPlacement] = useState<Placement | null>(null);
  const [container, setContainer] = useState<Element | null>(null);
  const typed = useRef({ buffer: '', at: 0 });

  const enabled = options.map((option, index) => (option.disabled ? -1 : index)).filter((index) => index >= 0);
  const current = options.find((option) => option.value === value);

  const place = useCallback(() => {
    const button = buttonRef.current;
    if (!button) return;
    const rect = button.getBoundingClientRect();
    setPlacement(placeList(rect, window.innerWidth, window.innerHeight, menuMinWidth));
  }, [menuMinWidth]);

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    setActive(null);
    if (refocus) buttonRef.current?.focus();
  }, []);

  const openList = () => {
    if (disabled) return;
    const currentIndex = options.findIndex((option) => option.value === value && !option.disabled);
    setActive(currentIndex >= 0 ? currentIndex : (enabled[0] ?? null));
    setContainer(buttonRef.current?.closest('dialog') ?? document.body);
    place();
    typed.current = { buffer: '', at: 0 };
    setOpen(true);
  };

  const choose = (index: number | null) => {
    if (index === null || options[index]?.disabled) return;
    onChange(options[index].value);
    close(true);
  };

  // While open: follow resizes and outside scrolls, close on an outside press or an Escape elsewhere.
  useEffect(() => {
    if (!open) return;
    listRef.current?.focus({ preventScroll: true });
    const onScroll = (event: Event) => {
      const list = listRef.current;
      if (list && event.target instanceof Node && list.contains(event.target)) return;
      place();
    };
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (rootRef.current?.contains(target) || listRef.current?.contains(target)) return;
      close(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'Escape') close(true);
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', onScroll, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', onScroll, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown);
    };
  }, [open, place, close]);

  useLayoutEffect(() => {
    if (active === null || !open) return;
    const entry = listRef.current?.children[active] as HTMLElement | undefined;
    entry?.scrollIntoView?.({ block: 'nearest' });
  }, [active, open]);

  // Keys on the open list are taken natively on the list itself, so that neither an enclosing
  // dialog nor the owner's own key handling ever sees them.
  const keyState = useRef({ active, enabled, options, choose, close });
  keyState.current = { active, enabled, options, choose, close };
  useEffect(() => {
    const list = listRef.current;
    if (!open || !list) return;
    const onKey = (event: KeyboardEvent) => {
      const { active: at, enabled: ok, options: all, choose: pick, close: shut } = keyState.current;
      const step = (delta: 1 | -1) => {
        if (ok.length === 0) return null;
        if (at === null) return delta === 1 ? ok[0] : ok[ok.length - 1];
        const position = ok.indexOf(at);
        if (position < 0) return delta === 1 ? ok[0] : ok[ok.length - 1];
        return ok[(position + delta + ok.length) % ok.length];
      };
      let handled = true;
      switch (event.key) {
        case 'ArrowDown':
          setActive(step(1));
          break;
        case 'ArrowUp':
          setActive(step(-1));
          break;
        case 'Home':
          setActive(ok[0] ?? null);
          break;
        case 'End':
          setActive(ok.length ? ok[ok.length - 1] : null);
          break;
        case 'Enter':
        case ' ':
          pick(at);
          break;
        case 'Escape':
          shut(true);
          break;
        case 'Tab':
          shut(false);
          handled = false;
          break;
        default:
          handled = false;
          if (event.key.length === 1 && !event.metaKey && !event.ctrlKey && !event.altKey) {
            const now = Date.now();
            if (now - typed.current.at > TYPE_AHEAD_RESET_MS) typed.current.buffer = '';
            typed.current.buffer += event.key.toLowerCase();
            typed.current.at = now;
            const found = ok.find((index) => all[index].label.toLowerCase().startsWith(typed.current.buffer));
            if (found !== undefined) setActive(found);
            handled = true;
          }
      }
      if (handled) {
        event.preventDefault();
        event.stopPropagation();
      }
    };
    list.addEventListener('keydown', onKey);
    return () => list.removeEventListener('keydown', onKey);
  }, [open]);

  const onButtonKeyDown = (event: ReactKeyboardEvent<HTMLButtonElement>) => {
    if (open || disabled) return;
    if (['ArrowDown', 'ArrowUp', 'Enter', ' '].includes(event.key)) {
      event.preventDefault();
      event.stopPropagation();
      openList();
    }
  };

  const shownText = displayValue ?? current?.label;
  const list =
    open && placement && container
      ? createPortal(
          <ul
            ref={listRef}
            id={listId}
            role="listbox"
            tabIndex={-1}
            aria-label={ariaLabel ?? label}
            aria-activedescendant={active !== null ? `${listId}-${active}` : undefined}
            className="vusk-select__list"
            style={{
              left: placement.left,
              top: placement.top,
              width: placement.width,
              maxHeight: placement.maxHeight,
              transform: placement.upward ? 'translateY(-100%)' : undefined,
            }}
            data-placement={placement.upward ? 'up' : 'down'}
          >
            {options.length === 0 && <li className="vusk-select__empty">No options</li>}
            {options.map((option, index) => (
              <li
                key={option.value}
                id={`${listId}-${index}`}
                role="option"
                aria-selected={option.value === value}
                aria-disabled={option.disabled || undefined}
                data-active={index === active || undefined}
                className="vusk-select__option"
                onPointerMove={() => {
                  if (!option.disabled && active !== index) setActive(index);
                }}
                onPointerDown={(event) => event.preventDefault()}
                onClick={() => choose(index)}
              >
                {option.icon && <NamedIcon name={option.icon} />}
                {option.mark}
                <span className="vusk-select__label">{option.label}</span>
                {option.value === value && <NamedIcon name="check" />}
              </li>
            ))}
          </ul>,
          container,
        )
      : null;

  return (
    <div ref={rootRef} className={className ? `vusk-select ${className}` : 'vusk-select'} data-open={open}>
      {label && (
        <label className="vusk-field__label" htmlFor={buttonId}>
          {label}
        </label>
      )}
      <button
        ref={buttonRef}
        id={buttonId}
        type="button"
        className={triggerIcon ? 'vusk-select__button vusk-select__button--icon' : 'vusk-select__button'}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        aria-label={ariaLabel}
        data-value={value}
        disabled={disabled}
        onKeyDown={onButtonKeyDown}
        onClick={(event) => {
          // Keyboard activation is handled on keydown; a click here comes from the pointer.
          if (event.detail === 0) return;
          if (open) close(true);
          else openList();
        }}
      >
        {triggerIcon ? (
          <NamedIcon name={triggerIcon} />
        ) : (
          <>
            <span className={shownText === undefined ? 'vusk-select__value vusk-select__value--placeholder' : 'vusk-select__value'}>
              {shownText ?? placeholder}
            </span>
            <NamedIcon name="expandMore" />
          </>
        )}
      </button>
      {list}
    </div>
  );
}
