// A multi-line note field that offers the rest of the sentence as grey text
// at the caret: Tab takes it, Esc drops it, typing on simply continues.
// Suggestions come from the back end's phrases (matched here, no delay) and,
// when there is none, from the AI after a pause in typing.
import { useLayoutEffect, useRef } from 'react';
import { Button } from 'antd';
import TextArea from 'antd/es/input/TextArea';
import type { NoteField } from '../api/types';
import { translate } from '../i18n';
import { noteHint } from './noteHint';
import { useNoteCompletion } from './useNoteCompletion';

export interface NoteInputProps {
  value: string;
  onChange: (text: string) => void;
  field: NoteField;
  roastId: string | null;
  extra?: unknown;
  placeholder?: string;
  ariaLabel?: string;
  maxLength?: number;
  autoSize?: { minRows: number; maxRows: number };
}

const SOURCE_LABELS: Readonly<Record<string, string>> = {
  roast: '按这一锅的数据',
  mine: '你以前写过',
  common: '常用说法',
  bean: '豆子资料',
};

const GHOST_STYLE_COPIED = [
  'paddingTop',
  'paddingRight',
  'paddingBottom',
  'paddingLeft',
  'borderTopWidth',
  'borderRightWidth',
  'borderBottomWidth',
  'borderLeftWidth',
  'fontFamily',
  'fontSize',
  'fontWeight',
  'lineHeight',
  'letterSpacing',
] as const;

const keepFocus = (event: { preventDefault(): void }) => event.preventDefault();

function NoteHint({ completion }: { completion: ReturnType<typeof useNoteCompletion> }) {
  const { suggestion, hint, starters, enabling } = completion;
  switch (noteHint(hint)) {
    case 'take': {
      const label = SOURCE_LABELS[suggestion.source];
      return (
        <div className="smart-ta-hint take" role="status">
          {label && (
            <span>
              {translate(label)}
              <span style={{ color: 'var(--text-3)' }}> · </span>
            </span>
          )}
          <span className="kbd">Tab</span>
          <span>{translate('接受')}</span>
          <span> · </span>
          <span className="kbd">Esc</span>
          <span>{translate('忽略')}</span>
        </div>
      );
    }
    case 'thinking':
      return <div className="smart-ta-hint thinking ai-chip">{'✦ ' + translate('AI 在想')}</div>;
    case 'paused':
      return <div className="smart-ta-hint text-warn">{translate('自动补全暂停一分钟：{0}', hint.error)}</div>;
    case 'starters':
      return (
        <div className="smart-ta-hint starters">
          <span className="muted">{translate('可以这样开头：')}</span>
          {starters.map((starter) => (
            <button type="button" key={starter} onMouseDown={keepFocus} onClick={() => completion.takeStarter(starter)}>
              {starter}
            </button>
          ))}
        </div>
      );
    case 'ai-usage':
      return (
        <div className="smart-ta-hint muted">
          <span className="ai-chip">✦ </span>
          {translate('AI 补全开着：停一下会出灰字，按 Tab 收下')}
        </div>
      );
    case 'local-usage':
      return <div className="smart-ta-hint muted">{translate('打字时会出灰字，按 Tab 收下；不要就接着打')}</div>;
    case 'offer':
      return (
        <div className="smart-ta-hint offer">
          <span className="ai-chip">✦ </span>
          <span className="muted">{translate('AI 可以帮你接着写（用 AI 点数）')}</span>
          <Button
            type="link"
            size="small"
            disabled={enabling}
            onMouseDown={keepFocus}
            onClick={() => void completion.turnOnAi()}
          >
            {translate('打开')}
          </Button>
          <Button type="link" size="small" className="muted" onMouseDown={keepFocus} onClick={completion.decline}>
            {translate('不用了')}
          </Button>
        </div>
      );
    default:
      return null;
  }
}

export function NoteInput({
  value,
  onChange,
  field,
  roastId,
  extra,
  placeholder,
  ariaLabel,
  maxLength = 2000,
  autoSize = { minRows: 2, maxRows: 6 },
}: NoteInputProps) {
  const completion = useNoteCompletion({ value, onChange, field, roastId, extra, maxLength });
  const { areaRef, textArea, suggestion } = completion;
  const ghostRef = useRef<HTMLDivElement>(null);

  // The ghost layer must wrap exactly like the text area beneath it.
  useLayoutEffect(() => {
    const area = textArea();
    const ghost = ghostRef.current;
    if (!area || !ghost) return;
    const style = getComputedStyle(area);
    for (const name of GHOST_STYLE_COPIED) ghost.style[name] = style[name];
    ghost.style.borderStyle = 'solid';
    ghost.style.borderColor = 'transparent';
    ghost.scrollTop = area.scrollTop;
  });

  return (
    <div>
      <div className="smart-ta">
        <TextArea
          ref={areaRef}
          value={value}
          placeholder={placeholder}
          aria-label={ariaLabel}
          maxLength={maxLength}
          autoSize={autoSize}
          onChange={(e) => completion.onText(e.target.value)}
          onKeyDown={completion.onKeyDown}
          onFocus={completion.onFocus}
          onBlur={completion.onBlur}
          onScroll={(e) => {
            if (ghostRef.current) ghostRef.current.scrollTop = e.currentTarget.scrollTop;
          }}
          onCompositionStart={completion.onCompositionStart}
          onCompositionEnd={(e) => completion.onCompositionEnd(e.currentTarget.value)}
        />
        <div className="smart-ta-ghost" ref={ghostRef} aria-hidden="true">
          <span className="typed">{value}</span>
          {suggestion.text}
        </div>
      </div>
      <NoteHint completion={completion} />
    </div>
  );
}
