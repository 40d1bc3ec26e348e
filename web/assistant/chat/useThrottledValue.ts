// A value shown at most once per `ms`: a change after a quiet spell shows at
// once, a change within `ms` of the last refresh shows `ms` later, and a newer
// change replaces a pending one. The reply view redraws a streaming answer
// through it.
import { useEffect, useRef, useState } from 'react';

export const REPLY_REFRESH_MS = 150;

export function useThrottledValue<T>(value: T, ms: number = REPLY_REFRESH_MS): T {
  const [shown, setShown] = useState(value);
  const lastRefresh = useRef(Number.NEGATIVE_INFINITY);
  useEffect(() => {
    const take = () => {
      lastRefresh.current = Date.now();
      setShown(() => value);
    };
    if (Date.now() - lastRefresh.current >= ms) {
      take();
      return;
    }
    const timer = setTimeout(take, ms);
    return () => clearTimeout(timer);
  }, [value, ms]);
  return shown;
}
