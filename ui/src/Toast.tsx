// A short message at the bottom centre of the window.

import { useCallback, useEffect, useRef, useState } from 'react';

export const TOAST_MS = 2000;

/** The current message and a function that shows one for TOAST_MS. */
export function useToast(): [string | null, (message: string) => void] {
  const [message, setMessage] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const show = useCallback((text: string) => {
    if (timer.current !== null) clearTimeout(timer.current);
    setMessage(text);
    timer.current = setTimeout(() => {
      timer.current = null;
      setMessage(null);
    }, TOAST_MS);
  }, []);

  useEffect(
    () => () => {
      if (timer.current !== null) clearTimeout(timer.current);
    },
    [],
  );
  return [message, show];
}

export function Toast({ message }: { message: string | null }) {
  return (
    <div className="toast-anchor" role="status" aria-live="polite">
      {message !== null && <div className="toast">{message}</div>}
    </div>
  );
}
