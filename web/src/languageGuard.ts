// Imported first by the entry module, so it runs before any module that
// reads navigator.language while it loads.
import { guardLanguage } from './i18n/languageTag';

if (typeof navigator !== 'undefined') guardLanguage(navigator);
