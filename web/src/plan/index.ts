export { PlanPage } from './PlanPage';
export { planChecks } from './checks';
export { TimeInput, type TimeInputProps } from './TimeInput';
