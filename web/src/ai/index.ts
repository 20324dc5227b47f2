export { AiProgress, type AiProgressProps, type AiProgressSteps } from './AiProgress';
