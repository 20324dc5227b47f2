import { Tag } from 'antd';
import type { Bean, CalOffsets } from '../api/types';
import { calKindLabels, formatCalDelta, formatCalValue } from '../format';
import { translate } from '../i18n';
import { calibrationTagList, type CalTagFormats } from './rows';

export interface CalibrationTagsProps {
  bean: Bean;
  offsets: CalOffsets;
}

const FORMATS: CalTagFormats = {
  labels: calKindLabels,
  formatValue: formatCalValue,
  // An offset reads in its kind's unit: a drum offset is a drum step, not a percentage.
  formatOffset: formatCalDelta,
};

export function CalibrationTags({ bean, offsets }: CalibrationTagsProps) {
  const calibration = bean.calibration;
  const tags = calibrationTagList(translate, FORMATS, calibration?.targets, calibration?.bean_offsets, offsets);
  if (tags.length === 0) {
    return <div className="small muted">{translate('还没有校准。烘一锅、杯测后做校准，下一版方案会自动带上。')}</div>;
  }
  return (
    <div>
      {tags.map((tag) => (
        <Tag key={tag.key} color={tag.scope === 'bean' ? 'orange' : 'purple'} style={{ marginBottom: 4 }}>
          {tag.text}
        </Tag>
      ))}
    </div>
  );
}
