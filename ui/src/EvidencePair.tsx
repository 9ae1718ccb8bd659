// Beside the player, for the selected row: the asset's own picture at the
// matched moment next to the broadcast's picture at the row's start; for a
// sound, an A/B control that plays the recording from the matched moment and
// then the broadcast at the row, each for a few seconds.
import { useEffect, useRef, useState } from 'react';
import { frameUrl } from './bridge';
import { assetUrl } from './platform';
import { timecodeToSeconds } from './timecode';
import type { Asset, Broadcast, ResultRow } from './types';

/** How long each side of the A/B control plays, in seconds. */
export const LISTEN_SECONDS = 4;

/** The asset a row was built from: the first of the row's description, as the rows are built. */
export function assetOfRow(row: ResultRow, assets: readonly Asset[]): Asset | null {
  return assets.find((a) => a.displayName === row.description) ?? null;
}

export interface EvidencePairProps {
  readonly sessionId: string;
  readonly row: ResultRow | null;
  readonly assets: readonly Asset[];
  readonly broadcast: Broadcast;
  /** A file-relative timecode as the table shows it. */
  readonly showTime: (timecode: string) => string;
  /** Plays the broadcast from `seconds`. */
  readonly playBroadcast: (seconds: number) => void;
  readonly pauseBroadcast: () => void;
}

export function EvidencePair({
  sessionId,
  row,
  assets,
  broadcast,
  showTime,
  playBroadcast,
  pauseBroadcast,
}: EvidencePairProps) {
  if (!row) {
    return (
      <section className="evidence" aria-label="Evidence">
        <p className="evidence__empty">Select a row (J / K) to compare it with its asset.</p>
      </section>
    );
  }
  const asset = assetOfRow(row, assets);
  const start = timecodeToSeconds(row.start);
  const assetStart = row.assetStart ?? null;
  const offsetText = assetStart === null ? 'from its start' : `at ${assetStart.toFixed(1)} s`;
  return (
    <section className="evidence" aria-label="Evidence">
      <figure className="evidence__side">
        {asset?.localPath ? (
          <AssetPicture sessionId={sessionId} asset={asset} seconds={assetStart ?? 0} />
        ) : (
          <div className="evidence__none">No asset file</div>
        )}
        <figcaption title={row.description}>
          {asset?.mediatype === 'photo' ? row.description : `${row.description} ${offsetText}`}
        </figcaption>
      </figure>
      <figure className="evidence__side">
        <Frame
          label="Broadcast at the row's start"
          request={{ sessionId, source: 'broadcast', path: broadcast.path, seconds: start }}
          src={assetUrl(broadcast.path)}
        />
        <figcaption>Broadcast at {showTime(row.start)}</figcaption>
      </figure>
      {asset?.mediatype === 'audio' && asset.localPath && (
        <ListenAB
          src={assetUrl(asset.localPath)}
          assetSeconds={assetStart ?? 0}
          onBroadcast={() => playBroadcast(start)}
          onBroadcastEnd={pauseBroadcast}
        />
      )}
    </section>
  );
}

function AssetPicture({ sessionId, asset, seconds }: { sessionId: string; asset: Asset; seconds: number }) {
  const src = assetUrl(asset.localPath ?? '');
  if (asset.mediatype === 'photo') {
    return <img className="evidence__picture" src={src} alt={`Asset ${asset.displayName}`} />;
  }
  if (asset.mediatype === 'audio') {
    return (
      <div className="evidence__none" aria-label={`Asset ${asset.displayName}`}>
        🎵
      </div>
    );
  }
  return (
    <Frame
      label={`Asset ${asset.displayName}`}
      request={{ sessionId, source: 'asset', assetId: asset.id, path: asset.localPath ?? '', seconds }}
      src={src}
    />
  );
}

interface FrameProps {
  readonly label: string;
  readonly request: Parameters<typeof frameUrl>[0];
  /** The media file, for when no frame route serves the picture. */
  readonly src: string;
}

/** A still picture from the frame route, or else a paused video element held at the time. */
function Frame({ label, request, src }: FrameProps) {
  const served = frameUrl(request);
  const video = useRef<HTMLVideoElement | null>(null);
  const seconds = request.seconds;
  useEffect(() => {
    const v = video.current;
    if (!v) return;
    const seek = () => {
      v.currentTime = Math.max(0, seconds);
    };
    if (v.readyState >= 1) seek();
    else v.addEventListener('loadedmetadata', seek, { once: true });
    return () => v.removeEventListener('loadedmetadata', seek);
  }, [seconds, src]);
  if (served !== null) return <img className="evidence__picture" src={served} alt={label} />;
  return (
    <video
      ref={video}
      className="evidence__picture"
      src={src}
      muted
      playsInline
      preload="auto"
      aria-label={label}
      data-seconds={seconds}
    />
  );
}

interface ListenABProps {
  readonly src: string;
  readonly assetSeconds: number;
  readonly onBroadcast: () => void;
  readonly onBroadcastEnd: () => void;
}

/** A: the recording from the matched moment; B: the broadcast at the row. */
function ListenAB({ src, assetSeconds, onBroadcast, onBroadcastEnd }: ListenABProps) {
  const audio = useRef<HTMLAudioElement | null>(null);
  const [playing, setPlaying] = useState<'a' | 'b' | null>(null);
  const stopTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (stopTimer.current !== null) clearTimeout(stopTimer.current);
    },
    [],
  );
  const after = (f: () => void) => {
    if (stopTimer.current !== null) clearTimeout(stopTimer.current);
    stopTimer.current = setTimeout(() => {
      stopTimer.current = null;
      f();
      setPlaying(null);
    }, LISTEN_SECONDS * 1000);
  };
  const playA = () => {
    const a = audio.current;
    if (!a) return;
    a.currentTime = Math.max(0, assetSeconds);
    a.play()?.catch(() => undefined);
    setPlaying('a');
    after(() => a.pause());
  };
  const playB = () => {
    audio.current?.pause();
    onBroadcast();
    setPlaying('b');
    after(onBroadcastEnd);
  };
  return (
    <div className="evidence__ab" role="group" aria-label="Compare the sound">
      <audio ref={audio} src={src} preload="auto" />
      <button type="button" className="btn small" aria-pressed={playing === 'a'} onClick={playA}>
        A · recording
      </button>
      <button type="button" className="btn small" aria-pressed={playing === 'b'} onClick={playB}>
        B · broadcast
      </button>
    </div>
  );
}
