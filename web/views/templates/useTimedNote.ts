// A short note that clears itself after a few seconds; a new note restarts the time.
import { useEffect, useRef, useState } from 'react';

const NOTE_MS = 3200;

export function useTimedNote(): [string, (text: string) => void] {
  const [note, setNote] = useState('');
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => void (timer.current && clearTimeout(timer.current)), []);
  const show = (text: string) => {
    setNote(text);
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setNote(''), NOTE_MS);
  };
  return [note, show];
}
