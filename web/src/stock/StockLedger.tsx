// The shape the stock pages' bean details share: a lot's main action beside
// its menu of further ones, a change followed by a re-read of the page, and
// the ledger of a bean's moves with their undo.
import { useEffect, useState } from 'react';
import { MoreOutlined, UndoOutlined } from '@ant-design/icons';
import { Button, Tag, Tooltip } from 'antd';
import { formatDateTime } from '../format';
import { translate } from '../i18n';
import { ActionMenu, type ActionMenuItem } from '../shared/ActionMenu';
import { PlainTable, type PlainColumn } from '../shared/PlainTable';
import { useConfirm } from './stockPage';

/** What a bean's detail does through its page. */
export interface DetailActions {
  /** Counts the page's re-reads; a change of it re-reads the detail's own lists. */
  reloads: number;
  reload(): void;
  fail(error: unknown): void;
}

/** Runs a change and re-reads the page; a failure is shown instead. */
export async function changeThenReload(actions: DetailActions, change: () => Promise<unknown>): Promise<void> {
  try {
    await change();
    actions.reload();
  } catch (e) {
    actions.fail(e);
  }
}

export function LotActionButtons({
  main,
  onMain,
  items,
  onPick,
}: {
  main: string;
  onMain(): void;
  items: readonly ActionMenuItem[];
  onPick(key: string): void;
}) {
  return (
    <span className="nowrap">
      <Button size="small" onClick={onMain}>
        {main}
      </Button>
      <ActionMenu items={items} onPick={onPick}>
        <Button size="small" type="text" icon={<MoreOutlined />} aria-label={translate('更多操作')} />
      </ActionMenu>
    </span>
  );
}

export interface LedgerMove {
  id: string;
  created_at: string;
  kind: string;
  note: string;
  undone: boolean;
}

const MOVES_LIMIT = 100;
const MOVES_PAGE = 8;

export interface LedgerProps<M extends LedgerMove> {
  beanId: string;
  actions: DetailActions;
  showText: string;
  hideText: string;
  /** Reads the bean's latest moves, at most `limit` of them; a new function reads them again. */
  load(beanId: string, limit: number): Promise<M[]>;
  /** The columns between the time and the note. */
  columns: readonly PlainColumn<M>[];
  canUndo(move: M): boolean;
  undoText(move: M): string;
  undo(move: M): Promise<unknown>;
}

/** The button that shows a bean's ledger, and the ledger under it. */
export function Ledger<M extends LedgerMove>(props: LedgerProps<M>) {
  const [open, setOpen] = useState(false);
  return (
    <>
      <Button type="link" size="small" aria-expanded={open} onClick={() => setOpen(!open)}>
        {open ? props.hideText : props.showText}
      </Button>
      {open && <LedgerTable {...props} />}
    </>
  );
}

function LedgerTable<M extends LedgerMove>({
  beanId,
  actions,
  load,
  columns,
  canUndo,
  undoText,
  undo,
}: LedgerProps<M>) {
  const [moves, setMoves] = useState<M[] | null>(null);
  const confirm = useConfirm();
  useEffect(() => {
    let live = true;
    load(beanId, MOVES_LIMIT).then(
      (list) => live && setMoves(list),
      () => {},
    );
    return () => {
      live = false;
    };
  }, [beanId, actions.reloads, load]);

  const askUndo = (move: M) =>
    confirm(translate('撤销这条记录？'), undoText(move), translate('撤销'), () =>
      changeThenReload(actions, () => undo(move)),
    );

  const all: PlainColumn<M>[] = [
    { key: 'at', title: translate('时间'), width: 130, render: (m) => formatDateTime(m.created_at) },
    ...columns,
    {
      key: 'note',
      title: translate('备注'),
      render: (m) => (
        <>
          {m.undone && <Tag>{translate('已撤销')}</Tag>}
          {m.note}
        </>
      ),
    },
    {
      key: 'undo',
      title: '',
      width: 44,
      render: (m) =>
        m.undone || !canUndo(m) ? null : (
          <Tooltip title={translate('撤销这条')}>
            <Button
              size="small"
              type="text"
              icon={<UndoOutlined />}
              aria-label={translate('撤销这条')}
              onClick={() => askUndo(m)}
            />
          </Tooltip>
        ),
    },
  ];

  return (
    <PlainTable
      columns={all}
      rows={moves ?? []}
      loading={moves == null}
      rowKey={(m) => m.id}
      rowProps={(m) => ({ className: m.undone ? 'undone' : undefined })}
      pageSize={MOVES_PAGE}
    />
  );
}
