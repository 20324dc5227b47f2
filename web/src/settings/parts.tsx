// Pieces every settings pane uses.
import type { ReactNode } from 'react';
import { Button } from 'antd';
import Input from 'antd/es/input/Input';
import { translate } from '../i18n';

interface CardProps {
  title: string;
  sub?: string | null;
  children: ReactNode;
}

export function SettingsCard({ title, sub, children }: CardProps) {
  return (
    <section className="card">
      <div className="card-h">
        <h2>{title}</h2>
        {sub && <span className="sub">{sub}</span>}
      </div>
      <div className="card-b">{children}</div>
    </section>
  );
}

/**
 * The machine form's cards: a box that scrolls on its own when the form is
 * taller than the window, so the save bar under it stays at the foot of the
 * view without lying over a field.
 */
export function FormBody({ children }: { children: ReactNode }) {
  return <div className="settings-form-body stack">{children}</div>;
}

export function SaveBar({ unsaved }: { unsaved: boolean }) {
  return (
    <div className="save-bar">
      <span className={unsaved ? 'save-state warn' : 'save-state muted'}>
        {translate(unsaved ? '有改动还没保存' : '机器设置在点保存后生效')}
      </span>
      <Button type="primary" htmlType="submit" disabled={!unsaved}>
        {translate('保存')}
      </Button>
    </div>
  );
}

interface FieldProps {
  label: string;
  /** Shown while empty; the label when not given. */
  placeholder?: string;
  icon?: ReactNode;
  password?: boolean;
  autoComplete: string;
  value: string;
  onChange(value: string): void;
  onEnter?(): void;
}

// One text field of the forms, named for screen readers by its label.
/** A one-line text or password field with its accessible name. */
export function Field({ label, placeholder = label, icon, password, autoComplete, value, onChange, onEnter }: FieldProps) {
  return (
    <Input
      type={password ? 'password' : 'text'}
      prefix={icon}
      placeholder={placeholder}
      aria-label={label}
      autoComplete={autoComplete}
      value={value}
      onChange={(e) => onChange(e.target.value)}
      onPressEnter={onEnter}
    />
  );
}
