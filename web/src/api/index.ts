// The front end's only road to the back end.
export { inShell, bridgeState, invokeBackend, listenBackend, providePreview, type Unlisten } from './bridge';
export { backendApi, newRequestId, type BackendApi } from './backendApi';
export { latestSource, type Latest, type LatestSource } from './latest';
export { earlyReads, type EarlyReads } from './earlyReads';
export type * from './types';
export { errorText } from './errorText';
