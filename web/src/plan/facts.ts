// The texts of the plan page that are built from plan and bean records.
import type { BeanInfo, Plan, PlanRecord } from '../api/types';
import { modelName } from '../format/modelName';
import { formatClock } from '../format/time';

type Translate = (text: string, ...values: unknown[]) => string;

/** Reads a typed time: "m:ss" with one or two digits each side, or plain seconds. */
export function parseTimeEntry(text: string): number | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  const clock = /^(\d{1,2}):(\d{1,2})$/.exec(trimmed);
  if (clock) return Number(clock[1]) * 60 + Number(clock[2]);
  const seconds = Number(trimmed);
  if (!Number.isFinite(seconds) || seconds < 0) return null;
  return seconds;
}

export function phaseLine(translate: Translate, plan: Plan): string {
  const development = plan.drop.t - plan.first_crack.t;
  const dtr = plan.drop.t > 0 ? ((development / plan.drop.t) * 100).toFixed(1) : '--';
  return translate(
    '发展 {0} · DTR {1}% · 脱水 {2} · 梅纳 {3}',
    formatClock(development),
    dtr,
    formatClock(plan.yellow.t),
    formatClock(plan.first_crack.t - plan.yellow.t),
  );
}

/** Origin · process · variety · altitude m, the empty ones left out. */
export function beanFactsLine(translate: Translate, info: BeanInfo, process: (text: string) => string): string {
  const parts = [
    info.origin,
    info.process ? process(info.process) : '',
    info.variety,
    info.altitude ? `${info.altitude} m` : '',
  ].filter((part) => part.trim() !== '');
  return parts.length > 0 ? parts.join(' · ') : translate('没有填写产地和处理法');
}

export function beanNumbersLine(translate: Translate, info: BeanInfo, roastCount: number): string {
  return translate(
    '密度 {0} g/L · 含水率 {1}% · 已烘 {2} 锅',
    info.density ?? '--',
    info.moisture ?? '--',
    roastCount,
  );
}

/** Where a version came from: AI, rules, or a calibration on an AI or rule base. */
export function versionSource(translate: Translate, record: PlanRecord, note: (text: string) => string): string {
  const plan = record.plan;
  let text: string;
  if (plan.source === 'ai') text = translate('AI（{0}）', modelName(plan.model));
  else if (plan.source === 'rules') text = translate('规则');
  else {
    const base = record.base_plan?.source === 'ai' ? translate('AI 基础方案') : translate('规则基础方案');
    text = translate('已校准 · {0}', base);
  }
  return record.note ? `${text} · ${note(record.note)}` : text;
}

/** The shown record: the chosen one, else the newest. */
export function shownRecord(plans: readonly PlanRecord[], planId: string | null): PlanRecord | null {
  return plans.find((p) => p.id === planId) ?? plans[0] ?? null;
}
