// Plan versions side by side: did calibrating move the cupping score?
import { Tooltip } from 'antd';
import type { ReactNode } from 'react';
import { translate } from '../i18n';
import { ChangeArrow } from './ChangeArrow';
import { versionStats, type VersionRow } from './versions';

export interface VersionTableProps {
  roasts: readonly VersionRow[];
  current: number | null | undefined;
}

const MAX_VERSIONS = 6;

function Cell({ value, digits, suffix = '', arrow }: { value: number | null; digits: number; suffix?: string; arrow?: ReactNode }) {
  if (value == null) return <td className="muted">--</td>;
  return (
    <td className="num">
      {value.toFixed(digits)}
      {suffix}
      {arrow}
    </td>
  );
}

export function VersionTable({ roasts, current }: VersionTableProps) {
  const stats = versionStats(roasts);
  if (stats.length < 2) return null;
  const shown = stats.slice(0, MAX_VERSIONS);

  return (
    <div style={{ marginTop: 12 }}>
      <table className="version-compare">
        <thead>
          <tr>
            <th>{translate('版本')}</th>
            <th>{translate('锅数')}</th>
            <th>
              <Tooltip
                title={translate(
                  '0 到 100：转黄、一爆、出豆的时间和出豆温离方案多远，以及豆温有多少时间在方案曲线 ±3° 内',
                )}
              >
                <span>{translate('一致性')}</span>
              </Tooltip>
            </th>
            <th>{translate('杯测')}</th>
            <th>{translate('失重')}</th>
          </tr>
        </thead>
        <tbody>
          {shown.map((row, i) => {
            const older = shown[i + 1];
            return (
              <tr key={row.version} className={row.version === current ? 'current' : undefined}>
                <td>
                  <b>v{row.version}</b>
                </td>
                <td className="num">{row.roasts}</td>
                <Cell
                  value={row.consistency}
                  digits={0}
                  arrow={<ChangeArrow now={row.consistency} before={older?.consistency} digits={0} />}
                />
                <Cell
                  value={row.cupping}
                  digits={1}
                  arrow={<ChangeArrow now={row.cupping} before={older?.cupping} digits={1} />}
                />
                <Cell value={row.loss} digits={1} suffix="%" />
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="small muted" style={{ marginTop: 6 }}>
        {translate(
          '每一版是上一版校准后的方案。杯测分往上走，说明校准起作用了；一致性低的版本，先看是不是没照着方案烘。',
        )}
      </div>
    </div>
  );
}
