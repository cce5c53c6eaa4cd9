import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { Button } from './Button';
import { ModalDialog } from './ModalDialog';
import { ViewActiveContext } from './ViewActive';
import { ViewSwitch } from './ViewSwitch';

describe('Button', () => {
  it('while loading cannot be pressed, shows the spinner in place of its icon and keeps its text', () => {
    const onClick = vi.fn();
    render(
      <Button icon="add" loading onClick={onClick}>
        Create
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Create' });
    fireEvent.click(button);
    expect(onClick).not.toHaveBeenCalled();
    expect(button).toHaveProperty('disabled', true);
    expect(button.getAttribute('aria-busy')).toBe('true');
    expect(button.className).toBe('vusk-btn vusk-btn--secondary vusk-btn--command is-loading');
    expect(button.querySelector('[data-icon="progressActivity"].vusk-spin')).not.toBeNull();
    expect(button.querySelector('[data-icon="add"]')).toBeNull();
  });
});

describe('ViewSwitch', () => {
  it('icon only: no text, but every button keeps its label as name and tooltip; choosing calls onChange', () => {
    const onChange = vi.fn();
    render(
      <ViewSwitch
        value="grid"
        onChange={onChange}
        ariaLabel="Layout"
        iconOnly
        options={[
          { value: 'grid', label: 'Grid', icon: 'cardsView' },
          { value: 'list', label: 'List', icon: 'listView', disabled: true },
        ]}
      />,
    );
    const grid = screen.getByRole('button', { name: 'Grid' });
    expect(grid.textContent).toBe('');
    expect(grid.title).toBe('Grid');
    expect(grid.getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByRole('button', { name: 'List' })).toHaveProperty('disabled', true);
    fireEvent.click(grid);
    expect(onChange).toHaveBeenCalledWith('grid');
  });
});

function DialogInTab({ onClose }: { onClose: () => void }) {
  const [text, setText] = useState('');
  return (
    <ModalDialog open title="Name the card" description="Shown in the folder name" onClose={onClose}>
      <input aria-label="Card name" value={text} onChange={(e) => setText(e.target.value)} />
    </ModalDialog>
  );
}

function Frame({ active, onClose }: { active: boolean; onClose: () => void }) {
  return (
    <ViewActiveContext.Provider value={active}>
      <DialogInTab onClose={onClose} />
    </ViewActiveContext.Provider>
  );
}

describe('ModalDialog', () => {
  it('hides while its tab is not active and comes back with what was typed', () => {
    const view = render(<Frame active onClose={() => {}} />);
    const dialog = document.querySelector('dialog')!;
    expect(dialog.open).toBe(true);
    expect(dialog.getAttribute('aria-labelledby')).toMatch(/^vusk-dialog-title-/);
    expect(document.getElementById(dialog.getAttribute('aria-describedby')!)!.textContent).toBe('Shown in the folder name');
    fireEvent.change(screen.getByLabelText('Card name'), { target: { value: 'Ceremony' } });
    view.rerender(<Frame active={false} onClose={() => {}} />);
    expect(dialog.open).toBe(false);
    view.rerender(<Frame active onClose={() => {}} />);
    expect(dialog.open).toBe(true);
    expect(screen.getByLabelText<HTMLInputElement>('Card name').value).toBe('Ceremony');
  });

  it('turns Escape and a backdrop click into one onClose each, and stays open', () => {
    const onClose = vi.fn();
    render(<Frame active onClose={onClose} />);
    const dialog = document.querySelector('dialog')!;
    fireEvent.keyDown(screen.getByLabelText('Card name'), { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(dialog);
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByLabelText('Card name'));
    expect(onClose).toHaveBeenCalledTimes(2);
    fireEvent.click(screen.getByRole('button', { name: 'Close dialog' }));
    expect(onClose).toHaveBeenCalledTimes(3);
    expect(dialog.open).toBe(true);
  });
});
