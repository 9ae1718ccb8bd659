// The session's name as the view's heading; a click renames it.

import { useEffect, useRef, useState } from 'react';

export interface SessionNameHeadingProps {
  readonly name: string;
  readonly locked: boolean;
  /** Called with a trimmed, non-empty name that differs from the current one. */
  onRename(name: string): void;
}

export function SessionNameHeading({ name, locked, onRename }: SessionNameHeadingProps) {
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState('');
  const input = useRef<HTMLInputElement>(null);
  // Escape ends editing without committing; the blur that follows must not commit.
  const dropped = useRef(false);

  useEffect(() => {
    if (editing) {
      input.current?.focus();
      input.current?.select();
    }
  }, [editing]);

  const start = () => {
    if (locked) return;
    dropped.current = false;
    setText(name);
    setEditing(true);
  };

  const commit = () => {
    if (dropped.current) return;
    dropped.current = true;
    setEditing(false);
    const next = text.trim();
    if (next !== '' && next !== name) onRename(next);
  };

  if (editing) {
    return (
      <input
        ref={input}
        className="text-input heading-input"
        type="text"
        aria-label="Session name"
        value={text}
        onChange={(e) => setText(e.target.value)}
        onBlur={commit}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            commit();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            dropped.current = true;
            setEditing(false);
          }
        }}
      />
    );
  }
  if (locked) {
    return <h1 className="session-heading">{name}</h1>;
  }
  return (
    <h1 className="session-heading">
      <button type="button" className="heading-button" title="Click to rename" onClick={start}>
        {name}
      </button>
    </h1>
  );
}
