// A short note that clears itself `ms` after it was shown; a newer note
// restarts the wait, and nothing is set once the component has gone.
import { useCallback, useEffect, useRef, useState } from 'react';

export function useTimedNote<T>(ms: number): [T | null, (note: T) => void] {
  const [note, setNote] = useState<T | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const alive = useRef(true);
  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
      if (timer.current !== null) clearTimeout(timer.current);
    };
  }, []);
  const show = useCallback(
    (next: T) => {
      if (!alive.current) return;
      if (timer.current !== null) clearTimeout(timer.current);
      setNote(() => next);
      timer.current = setTimeout(() => {
        timer.current = null;
        setNote(null);
      }, ms);
    },
    [ms],
  );
  return [note, show];
}
