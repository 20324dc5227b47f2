// The roast phases as the side bar's live chip and the roast page's top bar
// name them.
import type { Phase } from '../api/types';
import { markText } from '../i18n';

export const PHASE_TEXT: Record<Phase, string> = {
  idle: markText('待机'),
  preheat: markText('预热中'),
  roasting: markText('烘焙中'),
  done: markText('已出豆'),
};
