// Review & calibrate: a finished roast against its plan, what came out of
// the roaster, the cupping, and the calibration of the next plan.
import { useState } from 'react';
import { DeleteOutlined, DownloadOutlined, PushpinFilled, PushpinOutlined } from '@ant-design/icons';
import { App, Button, Empty, Popconfirm, Select, Spin, Tooltip } from 'antd';
import { errorText } from '../api';
import { backendApi } from '../api/backendApi';
import type { RoastRecord, RoastRow } from '../api/types';
import { CalibrationCard } from '../calibration/CalibrationCard';
import { VersionTable, versionStats } from '../figures';
import { formatDateTime, roastBeanName } from '../format';
import { translate } from '../i18n';
import { ActionMenu } from '../shared/ActionMenu';
import { appStore, useAppStore } from '../store';
import { TopbarSlot } from '../shared/TopbarSlot';
import { AutoReviewCard } from './AutoReviewCard';
import { CuppingCard } from './CuppingCard';
import { OutcomePanel } from './OutcomePanel';
import { currentRoastId } from './roastSwitch';
import { useLists, useReviewedRoast } from './useReview';

const EXPORTED_SECONDS = 6;

function pickerLabel(row: RoastRow): string {
  const version = row.plan_version != null ? translate(' · 方案 v{0}', row.plan_version) : '';
  return `#${row.number} · ${roastBeanName(row)} · ${formatDateTime(row.created_at)}${version}`;
}

interface ToolsProps {
  rows: readonly RoastRow[];
  record: RoastRecord | null;
  currentId: string;
  onDeleted(): void;
}

function ReviewTools({ rows, record, currentId, onDeleted }: ToolsProps) {
  const { message } = App.useApp();
  const referenceId = useAppStore((s) => s.referenceId);
  const isReference = referenceId === currentId;

  const exportAs = async (format: 'csv' | 'json') => {
    try {
      const path = await backendApi.exportRoast(currentId, format);
      if (path) void message.success(translate('已导出：{0}', path), EXPORTED_SECONDS);
    } catch (error) {
      void message.error(errorText(error));
    }
  };

  const remove = async () => {
    try {
      await backendApi.deleteRoast(currentId);
    } catch {
      return;
    }
    onDeleted();
  };

  return (
    <>
      <Select
        showSearch={{ optionFilterProp: 'label' }}
        // Gives way to the buttons in a narrow window; the chosen roast's title shows it whole.
        style={{ flex: '0 1 360px', minWidth: 200, marginLeft: 16 }}
        aria-label={translate('选择炉次')}
        value={currentId}
        options={rows.map((row) => ({ value: row.id, label: pickerLabel(row) }))}
        onChange={(id: string) => appStore.getState().openReview(id)}
      />
      <div className="right">
        <Tooltip
          title={translate(
            isReference ? '正在用作烘焙页的背景参考。点一下取消。' : '烘焙时把这一锅的曲线画在背景里做参考',
          )}
        >
          <Button
            type="text"
            size="small"
            aria-pressed={isReference}
            icon={isReference ? <PushpinFilled style={{ color: 'var(--accent)' }} /> : <PushpinOutlined />}
            onClick={() => appStore.getState().setReference(isReference ? null : currentId)}
          >
            {translate(isReference ? '已设为参考' : '做背景参考')}
          </Button>
        </Tooltip>
        <ActionMenu
          disabled={!record}
          items={[
            { key: 'csv', label: translate('CSV 表格（Excel、Numbers 能直接打开）') },
            { key: 'json', label: translate('JSON（给别的程序用，内容最全）') },
          ]}
          onPick={(key) => void exportAs(key as 'csv' | 'json')}
        >
          <Button size="small" icon={<DownloadOutlined />}>
            {translate('导出')}
          </Button>
        </ActionMenu>
        <Popconfirm
          title={translate('删除这一锅？')}
          description={translate('曲线、杯测和校准记录都会删除。')}
          okText={translate('删除')}
          okButtonProps={{ danger: true }}
          cancelText={translate('取消')}
          onConfirm={() => remove()}
        >
          <Button type="text" size="small" danger icon={<DeleteOutlined />}>
            {translate('删除')}
          </Button>
        </Popconfirm>
      </div>
    </>
  );
}

function EmptyReview() {
  return (
    <div className="card">
      <div className="empty">
        <Empty description={null} />
        <h3>{translate('还没有炉次')}</h3>
        <p>{translate('烘完一锅后，这里会自动生成复盘。')}</p>
        <Button type="primary" onClick={() => appStore.getState().setPage('plan')}>
          {translate('去做方案')}
        </Button>
      </div>
    </div>
  );
}

function PlanVersionsCard({ record, rows }: { record: RoastRecord; rows: readonly RoastRow[] }) {
  if (!record.bean_id) return null;
  const beanRows = rows.filter((row) => row.bean_id === record.bean_id);
  if (beanRows.length <= 1) return null;
  const current = rows.find((row) => row.id === record.id)?.plan_version ?? null;
  if (versionStats(beanRows).length < 2) return null;
  return (
    <div className="card">
      <div className="card-h">
        <h2>{translate('方案版本对比')}</h2>
        <span className="sub">{translate('看校准有没有起作用')}</span>
      </div>
      <div className="card-b">
        <VersionTable roasts={beanRows} current={current} />
      </div>
    </div>
  );
}

export function ReviewPage() {
  const reviewRoastId = useAppStore((s) => s.reviewRoastId);
  const { rows, beans, readRows } = useLists(reviewRoastId);
  const currentId = currentRoastId(reviewRoastId, rows);
  const roast = useReviewedRoast(currentId, readRows);
  const { shown, cupping, cuppingState, calibration } = roast;
  const [anchor, setAnchor] = useState<HTMLDivElement | null>(null);

  const onDeleted = async () => {
    const list = await readRows();
    if (list) appStore.setState({ reviewRoastId: list[0]?.id ?? null });
  };

  if (rows !== null && rows.length === 0 && !reviewRoastId) {
    return <EmptyReview />;
  }

  return (
    <div ref={setAnchor}>
      {currentId && rows && (
        <TopbarSlot anchor={anchor}>
          <ReviewTools rows={rows} record={shown} currentId={currentId} onDeleted={() => void onDeleted()} />
        </TopbarSlot>
      )}
      {!shown ? (
        currentId === null ? (
          <EmptyReview />
        ) : (
          <div className="card">
            <div className="empty">
              <Spin />
            </div>
          </div>
        )
      ) : (
        <div
          style={{
            display: 'grid',
            gridTemplateColumns: 'minmax(0, 1fr) 440px',
            gap: 16,
            alignItems: 'start',
          }}
        >
          <AutoReviewCard
            record={shown}
            beans={beans}
            adopted={calibration.proposal?.state === 'adopted'}
            onLink={(beanId) => void roast.link(beanId)}
          />
          <div className="stack">
            <OutcomePanel key={`outcome-${shown.id}`} record={shown} onSaved={roast.onOutcomeSaved} />
            <CuppingCard roastId={shown.id} cupping={cupping} state={cuppingState} onChange={roast.editCupping} />
            <CalibrationCard
              key={`calibration-${shown.id}`}
              record={shown}
              cuppingState={cuppingState}
              saveCupping={roast.saveCuppingNow}
              {...calibration}
            />
            {rows && <PlanVersionsCard record={shown} rows={rows} />}
          </div>
        </div>
      )}
    </div>
  );
}
