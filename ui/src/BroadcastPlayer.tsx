// The broadcast video with its playhead bar and keyboard control.
import { useEffect } from 'react';
import type { RefObject } from 'react';
import { assetUrl } from './platform';
import { isTypingTarget, keyToPlayerAction, steppedPosition } from './rows';
import type { Broadcast } from './types';

export interface BroadcastPlayerProps {
  readonly broadcast: Broadcast;
  readonly videoRef: RefObject<HTMLVideoElement | null>;
  /** Called with the player's position on every position notice and at each seek. */
  readonly onPosition: (seconds: number) => void;
  /** Called with the duration once the player knows it. */
  readonly onDuration: (seconds: number | null) => void;
}

/** Starts playing; a refusal to play is ignored. */
export function playQuietly(video: HTMLVideoElement): void {
  try {
    const started = video.play();
    if (started) started.catch(() => undefined);
  } catch {
    /* refused */
  }
}

/** Moves the player to `seconds` (at least 0) and starts playing. */
export function seekAndPlay(video: HTMLVideoElement | null, seconds: number): void {
  if (!video) return;
  video.currentTime = Math.max(0, seconds);
  playQuietly(video);
}

export function BroadcastPlayer({ broadcast, videoRef, onPosition, onDuration }: BroadcastPlayerProps) {
  // Arrow keys on the window steer the player, except while typing.
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (isTypingTarget(e.target)) return;
      const action = keyToPlayerAction(e);
      const video = videoRef.current;
      if (!action || !video) return;
      e.preventDefault();
      if (action.kind === 'play') playQuietly(video);
      else if (action.kind === 'pause') video.pause();
      else video.currentTime = steppedPosition(video.currentTime, action.seconds, video.duration);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [videoRef]);

  const report = (e: { currentTarget: HTMLVideoElement }) => onPosition(e.currentTarget.currentTime);
  return (
    <video
      ref={videoRef}
      className="player__video"
      src={assetUrl(broadcast.path)}
      controls
      preload="metadata"
      aria-label={`Broadcast ${broadcast.displayName}`}
      onTimeUpdate={report}
      onSeeking={report}
      onSeeked={report}
      onLoadedMetadata={(e) => {
        const d = e.currentTarget.duration;
        onDuration(Number.isFinite(d) ? d : null);
      }}
      onDurationChange={(e) => {
        const d = e.currentTarget.duration;
        onDuration(Number.isFinite(d) ? d : null);
      }}
    />
  );
}

export interface PlayheadBarProps {
  readonly timecode: string;
  readonly onCopy: () => void;
}

export function PlayheadBar({ timecode, onCopy }: PlayheadBarProps) {
  return (
    <div className="playhead-bar">
      <span className="playhead-bar__label">Playhead</span>
      <span className="playhead-bar__timecode" role="timer" aria-label="Playhead timecode">
        {timecode}
      </span>
      <button type="button" className="btn small" title="Copy current timecode" onClick={onCopy}>
        Copy
      </button>
    </div>
  );
}
