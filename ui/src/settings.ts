// The operator's own on/off settings of the results view, remembered in the
// web view's local storage ("1" when on, no key when off).
import { useCallback, useState } from 'react';
import { storageGet, storageRemove, storageSet } from './platform';

/** Player and evidence beside the table, the session's setup folded away. */
export const REVIEW_LAYOUT_KEY = 'tessavane:review-layout';
/** Times shown and edited in the programme's timecode (the start timecode applied). */
export const PROGRAMME_TIMECODE_KEY = 'tessavane:programme-timecode';

export function readFlag(key: string): boolean {
  return storageGet(key) === '1';
}

export function writeFlag(key: string, on: boolean): void {
  if (on) storageSet(key, '1');
  else storageRemove(key);
}

/** A remembered setting: its value, read once when the component mounts, and its setter. */
export function useStoredFlag(key: string): readonly [boolean, (on: boolean) => void] {
  const [on, setOn] = useState(() => readFlag(key));
  const set = useCallback(
    (next: boolean) => {
      writeFlag(key, next);
      setOn(next);
    },
    [key],
  );
  return [on, set] as const;
}
