// The small overlay that lists the review keys and the player's keys.
import { useEffect, useRef } from 'react';
import { REVIEW_KEYS } from './review';

export interface KeyboardHelpProps {
  onClose(): void;
}

export function KeyboardHelp({ onClose }: KeyboardHelpProps) {
  const closeButton = useRef<HTMLButtonElement | null>(null);
  useEffect(() => {
    closeButton.current?.focus();
  }, []);
  return (
    <div className="keyboard-help" role="dialog" aria-label="Keyboard shortcuts">
      <header className="keyboard-help__header">
        <h2>Keyboard shortcuts</h2>
        <button
          ref={closeButton}
          type="button"
          className="btn icon"
          aria-label="Close keyboard shortcuts"
          onClick={onClose}
        >
          ✕
        </button>
      </header>
      <dl className="keyboard-help__keys">
        {REVIEW_KEYS.map(([key, what]) => (
          <div key={key} className="keyboard-help__key">
            <dt>
              <kbd>{key}</kbd>
            </dt>
            <dd>{what}</dd>
          </div>
        ))}
      </dl>
      <p className="keyboard-help__note">Keys act on the table unless a text field has the focus.</p>
    </div>
  );
}
