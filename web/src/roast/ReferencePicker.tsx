// Picks a past roast whose curve is drawn behind the live one.
import { memo, useState } from 'react';
import { Select } from 'antd';
import { backendApi } from '../api/backendApi';
import type { RoastRow } from '../api/types';
import { formatDateTime, roastBeanName } from '../format';
import { translate } from '../i18n';
import { appStore, useAppStore } from '../store';
import type { ReferenceRoast } from './useRoastContext';
import { referenceCandidates, referenceLabel } from './view';

// Memoised: the live page re-renders around it on every tick, and its
// list, once opened, must not re-render with them.
export const ReferencePicker = memo(function ReferencePicker({
  reference,
  beanId,
}: {
  reference: ReferenceRoast | null;
  beanId: string | null;
}) {
  const referenceId = useAppStore((s) => s.referenceId);
  const [rows, setRows] = useState<RoastRow[]>([]);

  const load = (open: boolean) => {
    if (!open) return;
    backendApi.listRoasts(null).then(
      (all) => setRows(referenceCandidates(all, beanId)),
      () => {},
    );
  };
  const options = rows.map((row) => ({ value: row.id, label: referenceLabel(row, roastBeanName, formatDateTime) }));
  // Until the list is opened the chosen roast still needs a label.
  if (referenceId && !options.some((o) => o.value === referenceId)) {
    options.unshift({ value: referenceId, label: reference ? `#${reference.number}` : '' });
  }

  return (
    <span className="ref-pick">
      {reference && (
        <span className="small muted nowrap">
          <i className="swatch" />
          {translate('参考 #{0}', reference.number)}
        </span>
      )}
      <Select
        allowClear
        showSearch={{ optionFilterProp: 'label' }}
        variant="borderless"
        size="small"
        placeholder={translate('加一条历史曲线做参考')}
        aria-label={translate('背景参考曲线')}
        style={{ minWidth: reference ? 96 : 170 }}
        popupMatchSelectWidth={false}
        value={referenceId ?? undefined}
        options={options}
        notFoundContent={translate('还没有炉次')}
        onOpenChange={load}
        onChange={(id?: string) => appStore.getState().setReference(id ?? null)}
      />
    </span>
  );
});
