// "Worth a look": the rule-written findings and the AI's summary of the same figures.
import { ReloadOutlined } from '@ant-design/icons';
import { App, Button, Tooltip } from 'antd';
import { backendApi, errorText, newRequestId } from '../api';
import type { Analysis, AnalysisFilter, AnalysisSummary } from '../api/types';
import { AiProgress } from '../ai';
import { Sparkle } from '../advisor/Sparkle';
import { formatDateTime, modelName } from '../format';
import { translate, translateMessage } from '../i18n';
import { appStore } from '../store';
import { analysisFindings } from './view';

export const MIN_SUMMARY_ROASTS = 5;

const STEPS = {
  sending: '整理统计数字',
  streaming: 'AI 阅读并总结',
  validating: '检查总结',
};

interface SummaryCardProps {
  result: Analysis;
  filter: AnalysisFilter;
  requestId: string | null;
  setRequestId(id: string | null): void;
  // Attaches a summary to the result, unless the filter changed meanwhile.
  attach(summary: AnalysisSummary, filter: AnalysisFilter): void;
}

function Summary({ summary }: { summary: AnalysisSummary }) {
  const note = (n: { title: string; detail: string }, i: number) => (
    <p key={i}>
      <b>{n.title}</b> {n.detail}
    </p>
  );
  return (
    <div className="ai-summary">
      {summary.headline && <p className="headline">{summary.headline}</p>}
      {summary.observations.map(note)}
      {summary.suggestions.length > 0 && <div className="section-label">{translate('可以试试')}</div>}
      {summary.suggestions.map(note)}
      {summary.caveats.map((c, i) => (
        <p key={i} className="muted">
          {translate('注意：')}
          {c}
        </p>
      ))}
      <p className="muted small">
        {translate(
          'AI（{0}）根据 {1} 锅的统计数字写于 {2}。数字由程序计算，AI 只负责解读。',
          modelName(summary.model),
          summary.roasts,
          formatDateTime(summary.created_at),
        )}
      </p>
    </div>
  );
}

export function SummaryCard({ result, filter, requestId, setRequestId, attach }: SummaryCardProps) {
  const { modal } = App.useApp();
  const findings = analysisFindings(result, filter);
  const summary = result.summary;
  const roasts = result.overview.roasts;

  const summarise = async () => {
    const info = appStore.getState().info;
    if (info && !info.has_api_key) {
      modal.confirm({
        title: translate('还没有拿到 AI 网关的 key'),
        content: translate('{0}到「设置」里可以重新获取，或者手动填一个。', translateMessage(info.key.note ?? '')),
        okText: translate('去设置'),
        cancelText: translate('取消'),
        onOk: () => appStore.getState().openSettings('ai'),
      });
      return;
    }
    const id = newRequestId();
    setRequestId(id);
    try {
      attach(await backendApi.analysisSummary(filter, id), filter);
    } catch (error) {
      modal.error({ title: translate('AI 总结没有成功'), content: errorText(error) });
    } finally {
      setRequestId(null);
    }
  };

  return (
    <div className="card">
      <div className="card-h">
        <span className="ai-chip">
          <Sparkle />
        </span>
        <h2>{translate('值得看的几点')}</h2>
        {summary && !requestId && (
          <Tooltip title={translate('按现在的筛选范围重新总结')}>
            <Button
              className="right"
              type="text"
              size="small"
              icon={<ReloadOutlined />}
              aria-label={translate('重新总结')}
              onClick={() => void summarise()}
            />
          </Tooltip>
        )}
      </div>
      <div className="card-b stack">
        {findings.length > 0 ? (
          <ul className="findings">
            {findings.map((f, i) => (
              <li key={i}>{f}</li>
            ))}
          </ul>
        ) : (
          <p className="muted">{translate('炉次还少，暂时看不出什么。')}</p>
        )}
        {requestId ? (
          <AiProgress
            requestId={requestId}
            steps={{ sending: translate(STEPS.sending), streaming: translate(STEPS.streaming), validating: translate(STEPS.validating) }}
          />
        ) : summary ? (
          <Summary summary={summary} />
        ) : (
          <div className="filters">
            <Button icon={<Sparkle />} disabled={roasts < MIN_SUMMARY_ROASTS} onClick={() => void summarise()}>
              {translate('让 AI 总结一下')}
            </Button>
            <span className="muted small">
              {roasts < MIN_SUMMARY_ROASTS
                ? translate('至少要 {0} 锅。', MIN_SUMMARY_ROASTS)
                : translate('上面几点是程序直接算的。AI 会读同一份统计数字，说说它看到了什么、下一步可以试什么。')}
            </span>
          </div>
        )}
      </div>
    </div>
  );
}
