// A click-opened list of actions under a button. It stands in for the
// component library's dropdown, whose menu family would cost the main bundle
// far more than these few short lists need; the popover it sits in is already
// there for the confirmations.
import { Popover } from 'antd';
import { useEffect, useState, type ReactElement, type ReactNode } from 'react';
import './actionMenu.css';

export type ActionMenuItem =
  | { key: string; label: ReactNode; icon?: ReactNode; danger?: boolean; disabled?: boolean }
  | { type: 'divider' };

export interface ActionMenuProps {
  items: readonly ActionMenuItem[];
  onPick(key: string): void;
  disabled?: boolean;
  /** The button that opens the list. */
  children: ReactElement;
}

export function ActionMenu({ items, onPick, disabled = false, children }: ActionMenuProps) {
  const [open, setOpen] = useState(false);
  const pick = (key: string) => {
    setOpen(false);
    onPick(key);
  };
  // Escape closes the list wherever the focus is, as the library's menus do.
  useEffect(() => {
    if (!open) return;
    const closeOnEscape = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('keydown', closeOnEscape);
    return () => document.removeEventListener('keydown', closeOnEscape);
  }, [open]);
  const list = (
    <div role="menu" className="action-menu">
      {items.map((item, i) =>
        'type' in item ? (
          <div key={`divider-${i}`} role="separator" className="action-menu-divider" />
        ) : (
          <button
            key={item.key}
            type="button"
            role="menuitem"
            className={item.danger ? 'action-menu-item danger' : 'action-menu-item'}
            disabled={item.disabled}
            onClick={() => pick(item.key)}
          >
            {item.icon}
            <span>{item.label}</span>
          </button>
        ),
      )}
    </div>
  );
  return (
    <Popover
      trigger="click"
      placement="bottomLeft"
      arrow={false}
      open={open && !disabled}
      onOpenChange={(next) => setOpen(next && !disabled)}
      content={list}
      classNames={{ container: 'action-menu-popup' }}
    >
      {children}
    </Popover>
  );
}
