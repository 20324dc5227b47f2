// The application's root component.
export { AppRoot as App } from './frame/AppRoot';
