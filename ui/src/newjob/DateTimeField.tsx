// A date-and-time field with a month calendar. Values are texts "YYYY-MM-DDTHH:MM" (no seconds, no
// zone) or empty; texts of that form sort like the times they name, so bounds are compared as text.

import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { Button } from '../components/Button';
import { Icon } from '../components/icons';

const MONTHS = ['January', 'February', 'March', 'April', 'May', 'June', 'July', 'August', 'September', 'October', 'November', 'December'];
const WEEKDAYS = ['Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa', 'Su'];
const POPUP_HEIGHT_NEEDED = 368;
const ROOM_ABOVE_NEEDED = 360;
const POPUP_WIDTH = 300;
const GAP = 6;

const two = (n: number) => n.toString().padStart(2, '0');
const four = (n: number) => n.toString().padStart(4, '0');
const dayText = (year: number, month: number, day: number) => `${four(year)}-${two(month + 1)}-${two(day)}`;

function localToday(now: Date = new Date()): string {
  return dayText(now.getFullYear(), now.getMonth(), now.getDate());
}

/** The trigger's text: "{DD} {Mon} {YYYY} · {HH}:{MM}". */
export function triggerText(value: string): string {
  const [date, time] = value.split('T');
  const [year, month, day] = date.split('-');
  return `${day} ${MONTHS[Number(month) - 1].slice(0, 3)} ${year} · ${time}`;
}

export function clampText(value: string, min?: string, max?: string): string {
  if (value === '') return value;
  if (min && value < min) return min;
  if (max && value > max) return max;
  return value;
}

export interface PopupPlacement {
  left: number;
  top?: number;
  bottom?: number;
  above: boolean;
}

/** Below the trigger, or above it when the room below is short and there is room above. */
export function placePopup(trigger: { left: number; top: number; bottom: number }, viewWidth: number, viewHeight: number): PopupPlacement {
  const below = viewHeight - trigger.bottom;
  const above = below < POPUP_HEIGHT_NEEDED && trigger.top > ROOM_ABOVE_NEEDED;
  const left = Math.max(0, Math.min(trigger.left, viewWidth - POPUP_WIDTH));
  return above ? { left, bottom: viewHeight - trigger.top + GAP, above } : { left, top: trigger.bottom + GAP, above };
}

/** The 42 days shown for a month, Monday first, as {text, inMonth}. */
export function monthCells(year: number, month: number): { text: string; day: number; inMonth: boolean }[] {
  const first = new Date(Date.UTC(year, month, 1));
  first.setUTCFullYear(year);
  const offset = (first.getUTCDay() + 6) % 7;
  const cells = [];
  for (let i = 0; i < 42; i += 1) {
    const at = new Date(first.getTime() + (i - offset) * 86400000);
    cells.push({ text: dayText(at.getUTCFullYear(), at.getUTCMonth(), at.getUTCDate()), day: at.getUTCDate(), inMonth: at.getUTCMonth() === month });
  }
  return cells;
}

interface Month {
  year: number;
  month: number;
}

const monthOf = (text: string): Month => ({ year: Number(text.slice(0, 4)), month: Number(text.slice(5, 7)) - 1 });
const monthKey = (m: Month) => m.year * 12 + m.month;
const shortDay = (text: string) => `${Number(text.slice(8, 10))} ${MONTHS[Number(text.slice(5, 7)) - 1].slice(0, 3)}`;

export interface DateTimeFieldProps {
  id: string;
  value: string;
  onChange: (value: string) => void;
  placeholder?: string;
  defaultTime?: string;
  min?: string;
  max?: string;
  openAt?: string;
}

export function DateTimeField({ id, value, onChange, placeholder = 'Any time', defaultTime = '00:00', min, max, openAt }: DateTimeFieldProps) {
  const [open, setOpen] = useState(false);
  const [shown, setShown] = useState<Month>(() => monthOf(localToday()));
  const [placement, setPlacement] = useState<PopupPlacement | null>(null);
  const [container, setContainer] = useState<Element | null>(null);
  const triggerRef = useRef<HTMLButtonElement>(null);
  const wrapRef = useRef<HTMLDivElement>(null);
  const popupRef = useRef<HTMLDivElement>(null);
  const headingId = `${useId().replace(/[^a-zA-Z0-9_-]/g, '')}-month`;

  const today = localToday();
  const set = (next: string) => onChange(clampText(next, min, max));
  const [date, time] = value === '' ? ['', defaultTime] : value.split('T');

  const place = useCallback(() => {
    const trigger = triggerRef.current;
    if (!trigger) return;
    setPlacement(placePopup(trigger.getBoundingClientRect(), window.innerWidth, window.innerHeight));
  }, []);

  const close = useCallback((refocus: boolean) => {
    setOpen(false);
    if (refocus) triggerRef.current?.focus();
  }, []);

  const openPopup = () => {
    const from = value || openAt || min || today;
    setShown(monthOf(from));
    setContainer(triggerRef.current?.closest('dialog') ?? document.body);
    place();
    setOpen(true);
  };

  // While open: follow the trigger, close on a press outside, and take Escape before any enclosing
  // dialog sees it, so only the popup closes.
  useEffect(() => {
    if (!open) return;
    const onPointerDown = (event: PointerEvent) => {
      const target = event.target as Node;
      if (wrapRef.current?.contains(target) || popupRef.current?.contains(target)) return;
      close(false);
    };
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      close(true);
    };
    window.addEventListener('resize', place);
    window.addEventListener('scroll', place, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('keydown', onKeyDown, true);
    return () => {
      window.removeEventListener('resize', place);
      window.removeEventListener('scroll', place, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('keydown', onKeyDown, true);
    };
  }, [open, place, close]);

  useLayoutEffect(() => {
    if (open) popupRef.current?.focus({ preventScroll: true });
  }, [open]);

  const pickDay = (text: string) => {
    set(`${text}T${time}`);
    const month = monthOf(text);
    if (monthKey(month) !== monthKey(shown)) setShown(month);
  };

  const setTime = (part: 'hour' | 'minute', typed: string) => {
    const digits = typed.replace(/\D/g, '').slice(-2);
    const limit = part === 'hour' ? 23 : 59;
    const number = Math.min(limit, digits === '' ? 0 : Number(digits));
    const base = date || openAt?.slice(0, 10) || min?.slice(0, 10) || today;
    const [hour, minute] = time.split(':');
    set(`${base}T${part === 'hour' ? two(number) : hour}:${part === 'minute' ? two(number) : minute}`);
  };

  const minMonth = min ? monthOf(min) : null;
  const maxMonth = max ? monthOf(max) : null;
  const minDay = min?.slice(0, 10);
  const maxDay = max?.slice(0, 10);
  const [hour, minute] = time.split(':');

  const popup = open && placement && container && (
    <div
      ref={popupRef}
      className="date-popup"
      role="dialog"
      aria-label="Choose date and time"
      tabIndex={-1}
      data-above={placement.above || undefined}
      style={{ position: 'fixed', left: placement.left, top: placement.top, bottom: placement.bottom }}
    >
      <div className="date-popup__head">
        <Button
          variant="icon"
          size="small"
          aria-label="Previous month"
          disabled={minMonth !== null && monthKey(shown) <= monthKey(minMonth)}
          onClick={() => setShown((m) => (m.month === 0 ? { year: m.year - 1, month: 11 } : { year: m.year, month: m.month - 1 }))}
        >
          <Icon name="chevronLeft" />
        </Button>
        <strong id={headingId} aria-live="polite">
          {MONTHS[shown.month]} {four(shown.year)}
        </strong>
        <Button
          variant="icon"
          size="small"
          aria-label="Next month"
          disabled={maxMonth !== null && monthKey(shown) >= monthKey(maxMonth)}
          onClick={() => setShown((m) => (m.month === 11 ? { year: m.year + 1, month: 0 } : { year: m.year, month: m.month + 1 }))}
        >
          <Icon name="chevronRight" />
        </Button>
      </div>
      <div className="date-popup__grid" role="grid" aria-labelledby={headingId}>
        {WEEKDAYS.map((name) => (
          <span key={name} className="date-popup__weekday caption" role="columnheader">
            {name}
          </span>
        ))}
        {monthCells(shown.year, shown.month).map((cell) => {
          const outside = (minDay !== undefined && cell.text < minDay) || (maxDay !== undefined && cell.text > maxDay);
          return (
            <button
              key={cell.text}
              type="button"
              role="gridcell"
              className="date-popup__day"
              data-day={cell.text}
              data-other-month={!cell.inMonth || undefined}
              data-today={cell.text === today || undefined}
              aria-current={cell.text === today ? 'date' : undefined}
              aria-selected={cell.text === date}
              disabled={outside}
              title={outside ? 'No photos on this day' : undefined}
              onClick={() => pickDay(cell.text)}
            >
              {cell.day}
            </button>
          );
        })}
      </div>
      <div className="date-popup__time">
        <span className="vusk-field__label">Time</span>
        <input className="vusk-input mono" aria-label="Hour" inputMode="numeric" spellCheck={false} value={hour} onChange={(event) => setTime('hour', event.target.value)} />
        <span>:</span>
        <input className="vusk-input mono" aria-label="Minute" inputMode="numeric" spellCheck={false} value={minute} onChange={(event) => setTime('minute', event.target.value)} />
        <span className="caption">24-hour</span>
      </div>
      <div className="date-popup__foot">
        <Button variant="link" onClick={() => onChange('')}>
          Clear
        </Button>
        {minDay && maxDay ? (
          <span className="caption" title="Only days with photos can be picked">
            Photos {shortDay(minDay)} – {shortDay(maxDay)}
          </span>
        ) : (
          <Button variant="link" onClick={() => pickDay(today)}>
            Today
          </Button>
        )}
        <Button variant="primary" size="small" onClick={() => close(true)}>
          Done
        </Button>
      </div>
    </div>
  );

  return (
    <div ref={wrapRef} className="date-field">
      <button
        ref={triggerRef}
        id={id}
        type="button"
        className="vusk-input date-field__trigger"
        aria-haspopup="dialog"
        aria-expanded={open}
        onClick={() => (open ? close(false) : openPopup())}
      >
        <Icon name="calendar" />
        <span className={value === '' ? 'date-field__placeholder' : undefined}>{value === '' ? placeholder : triggerText(value)}</span>
      </button>
      {value !== '' && <Button variant="icon" size="small" icon="close" aria-label="Clear" title="Clear" onClick={() => onChange('')} />}
      {popup && createPortal(popup, container!)}
    </div>
  );
}
