// The timecode of the broadcast's first frame.

import { useState } from 'react';
import { formatTimecode, parseTimecode } from './timecode';

export const DEFAULT_START_TIMECODE = '00:00:00:00';

export interface StartTimecodeFieldProps {
  /** The record's start timecode. */
  readonly value: string;
  /** Called with the normalised text when it differs from value. */
  onCommit(timecode: string): void;
}

export function StartTimecodeField({ value, onCommit }: StartTimecodeFieldProps) {
  const [text, setText] = useState(value);
  // Whenever the record's value changes, the field shows it.
  const [shownValue, setShownValue] = useState(value);
  if (value !== shownValue) {
    setShownValue(value);
    setText(value);
  }

  const commit = () => {
    const { seconds, frames } = parseTimecode(text.trim());
    const normalised = formatTimecode(seconds, frames);
    setText(normalised);
    if (normalised !== value) onCommit(normalised);
  };

  return (
    <div className="field-row">
      <label className="field-label" htmlFor="start-timecode">
        Start timecode
      </label>
      <input
        id="start-timecode"
        className="text-input mono timecode-input"
        type="text"
        aria-label="Start timecode"
        placeholder={DEFAULT_START_TIMECODE}
        spellCheck={false}
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
      />
    </div>
  );
}
