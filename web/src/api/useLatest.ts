import { useEffect, useState } from 'react';
import { latestSource, type LatestSource } from './latest';

// A latest-wins source that lives as long as the component; replies that
// come back after the component went away are dropped too.
export function useLatestSource(): LatestSource {
  const [source] = useState(latestSource);
  useEffect(() => () => source.cancel(), [source]);
  return source;
}
