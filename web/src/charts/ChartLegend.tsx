import { tempSuffix } from '../format';
import { translate } from '../i18n';

export interface ChartLegendProps {
  showEt?: boolean;
  plan?: boolean;
  reference?: string | null;
}

interface ItemProps {
  color: string;
  text: string;
  dashed?: boolean;
}

function Item({ color, text, dashed = false }: ItemProps) {
  // A dashed swatch repeats 4 px of colour and 3 px of gap; its text takes the colour too.
  const swatch = dashed
    ? { backgroundImage: `linear-gradient(90deg, ${color} 4px, transparent 4px)`, backgroundSize: '7px 3px' }
    : { backgroundColor: color };
  return (
    <span style={dashed ? { color } : undefined}>
      <i className={dashed ? 'swatch dash' : 'swatch'} style={swatch} />
      {text}
    </span>
  );
}

export function ChartLegend({ showEt = true, plan = true, reference }: ChartLegendProps) {
  return (
    <div className="chart-legend">
      <Item color="var(--c-bt)" text={translate('豆温 BT')} />
      {showEt && <Item color="var(--c-et)" text={translate('环境温 ET')} />}
      <Item color="var(--c-ror)" text={translate('RoR（右轴，{0}/分）', tempSuffix)} />
      {plan && <Item color="var(--c-plan)" dashed text={translate('方案豆温')} />}
      {plan && <Item color="var(--c-plan-ror)" dashed text={translate('方案 RoR')} />}
      {reference != null && <Item color="var(--c-ref)" text={reference} />}
    </div>
  );
}
