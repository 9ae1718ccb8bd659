// The modal that asks for a new session's name.

import { useEffect, useId, useRef, useState } from 'react';

export interface NewSessionDialogProps {
  onCancel(): void;
  /** Called with the trimmed, non-empty name. */
  onCreate(name: string): void;
}

export function NewSessionDialog({ onCancel, onCreate }: NewSessionDialogProps) {
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  const titleId = useId();
  const name = text.trim();

  useEffect(() => {
    input.current?.focus();
  }, []);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onCancel();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onCancel]);

  const create = () => {
    if (name !== '') onCreate(name);
  };

  return (
    <div className="backdrop" onClick={onCancel}>
      <div
        className="modal"
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
        onClick={(e) => e.stopPropagation()}
      >
        <h2 id={titleId} className="modal-title">
          New session
        </h2>
        <form
          onSubmit={(e) => {
            e.preventDefault();
            create();
          }}
        >
          <input
            ref={input}
            className="text-input wide"
            type="text"
            placeholder="Session name"
            aria-label="Session name"
            value={text}
            onChange={(e) => setText(e.target.value)}
          />
          <div className="modal-actions">
            <button type="button" className="btn" onClick={onCancel}>
              Cancel
            </button>
            <button type="submit" className="btn primary" disabled={name === ''}>
              Create
            </button>
          </div>
        </form>
      </div>
    </div>
  );
}
