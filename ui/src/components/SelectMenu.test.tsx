import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { SelectMenu, placeList } from './SelectMenu';
import type { SelectOption } from './SelectMenu';

const OPTIONS: SelectOption[] = [
  { value: 'all', label: 'All photos' },
  { value: 'keepers', label: 'Keepers', disabled: true },
  { value: 'brides', label: 'Bride portraits' },
  { value: 'broll', label: 'B-roll' },
  { value: 'rejects', label: 'Rejects' },
];

function Owned({ initial = 'all', disabled = false, onOwnerKey }: { initial?: string; disabled?: boolean; onOwnerKey?: (key: string) => void }) {
  const [value, setValue] = useState(initial);
  return (
    <div onKeyDown={(e) => onOwnerKey?.(e.key)}>
      <SelectMenu value={value} options={OPTIONS} onChange={setValue} label="Show" disabled={disabled} />
    </div>
  );
}

const button = () => screen.getByRole('button');
const list = () => screen.getByRole('listbox');
const active = () => list().querySelector('[data-active="true"]')?.textContent ?? null;
const press = (key: string) => fireEvent.keyDown(list(), { key });

afterEach(() => vi.useRealTimers());

describe('SelectMenu', () => {
  it('opens with the first enabled option active when the current one is disabled', () => {
    render(<Owned initial="keepers" />);
    fireEvent.click(button(), { detail: 1 });
    expect(active()).toBe('All photos');
    expect(button().getAttribute('aria-expanded')).toBe('true');
    expect(button().getAttribute('aria-controls')).toBe(list().id);
  });

  it('moves over enabled options only, wrapping, and chooses with Enter', () => {
    render(<Owned />);
    fireEvent.keyDown(button(), { key: 'ArrowDown' });
    press('ArrowDown');
    expect(active()).toBe('Bride portraits');
    press('End');
    press('ArrowDown');
    expect(active()).toBe('All photos');
    press('ArrowUp');
    expect(active()).toBe('Rejects');
    press('Enter');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(button().dataset.value).toBe('rejects');
    expect(document.activeElement).toBe(button());
  });

  it('type-ahead collects letters within 600 ms and starts over after a pause', () => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date(2024, 0, 1, 12, 0, 0));
    render(<Owned />);
    fireEvent.keyDown(button(), { key: 'Enter' });
    press('b');
    expect(active()).toBe('Bride portraits');
    vi.setSystemTime(Date.now() + 300);
    press('-');
    expect(active()).toBe('B-roll');
    vi.setSystemTime(Date.now() + 700);
    press('r');
    expect(active()).toBe('Rejects');
  });

  it('Escape closes the list, keeps the focus on the button and never reaches the owner', () => {
    const ownerKeys: string[] = [];
    const windowKeys: string[] = [];
    const onWindowKey = (e: KeyboardEvent) => windowKeys.push(e.key);
    window.addEventListener('keydown', onWindowKey);
    render(<Owned onOwnerKey={(key) => ownerKeys.push(key)} />);
    fireEvent.keyDown(button(), { key: 'ArrowDown' });
    press('Escape');
    window.removeEventListener('keydown', onWindowKey);
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).toBe(button());
    expect(ownerKeys).toStrictEqual([]);
    expect(windowKeys).toStrictEqual([]);
  });

  it('a disabled control opens neither by pointer nor by keys', () => {
    render(<Owned disabled />);
    fireEvent.click(button(), { detail: 1 });
    fireEvent.keyDown(button(), { key: 'ArrowDown' });
    fireEvent.keyDown(button(), { key: 'Enter' });
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('shows "No options" for an empty list and closes on an outside press without taking the focus', () => {
    render(
      <>
        <SelectMenu value="" options={[]} onChange={() => {}} ariaLabel="Camera" />
        <input aria-label="elsewhere" />
      </>,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Camera' }), { detail: 1 });
    expect(screen.getByText('Select…')).toBeTruthy();
    expect(list().textContent).toBe('No options');
    const elsewhere = screen.getByLabelText('elsewhere');
    act(() => {
      fireEvent.pointerDown(elsewhere);
    });
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(document.activeElement).not.toBe(screen.getByRole('button', { name: 'Camera' }));
  });
});

describe('list placement', () => {
  it.each([
    ['room below', { left: 100, top: 100, bottom: 132, width: 120 }, 1000, 800, { left: 100, top: 138, width: 190, maxHeight: 280, upward: false }],
    ['20 px above the bottom', { left: 100, top: 748, bottom: 780, width: 240 }, 1000, 800, { left: 100, top: 742, width: 240, maxHeight: 280, upward: true }],
    ['pushed in from the right edge', { left: 950, top: 100, bottom: 132, width: 120 }, 1000, 800, { left: 802, top: 138, width: 190, maxHeight: 280, upward: false }],
    ['little room either side', { left: 10, top: 60, bottom: 92, width: 100 }, 400, 200, { left: 10, top: 98, width: 190, maxHeight: 96, upward: false }],
  ])('%s', (_name, rect, w, h, expected) => expect(placeList(rect, w, h, 190)).toStrictEqual(expected));
});
