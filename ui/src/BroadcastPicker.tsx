// The session's broadcast video, with the way to choose another.

import type { Broadcast } from './types';

export interface BroadcastPickerProps {
  readonly broadcast: Broadcast | null | undefined;
  readonly locked: boolean;
  onPick(): void;
}

export function BroadcastPicker({ broadcast, locked, onPick }: BroadcastPickerProps) {
  return (
    <section className="broadcast-picker" aria-label="Broadcast">
      {broadcast ? (
        <>
          <span className="small-label">Broadcast</span>
          <span className="broadcast-name" title={broadcast.path}>
            {broadcast.displayName}
          </span>
          <button type="button" className="btn link" disabled={locked} onClick={onPick}>
            Change
          </button>
        </>
      ) : (
        <>
          <span className="muted">Drop the broadcast video here, or</span>
          <button type="button" className="btn" disabled={locked} onClick={onPick}>
            Choose broadcast…
          </button>
        </>
      )}
    </section>
  );
}
