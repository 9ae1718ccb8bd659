// The lower part of the session view: the scan progress, the broadcast player
// with its playhead bar and the timeline strip (pinned while the page scrolls
// under them), the notice of a newer scan result, and the full-width results
// table with its copy-out. It owns the view's result rows and their saving.
import { useCallback, useRef, useState } from 'react';
import { writeClipboard } from './platform';
import { rowsToTsv } from './rows';
import { secondsToTimecode } from './timecode';
import type { Project, ScanState } from './types';
import { BroadcastPlayer, PlayheadBar, seekAndPlay } from './BroadcastPlayer';
import { ResultsTable } from './ResultsTable';
import { LiveScanProgress } from './ScanProgressPanel';
import { TimelineStrip } from './TimelineStrip';
import { useResultRows } from './useResultRows';
import './results.css';

export interface SessionResultsProps {
  readonly sessionId: string;
  /** The session record as last answered; null while loading or when loading failed. */
  readonly record: Project | null;
  /** The session's ScanState from the store. */
  readonly scan: ScanState;
  /** Shows a message in the view's Toast. */
  showToast(message: string): void;
}

const DEFAULT_START_TIMECODE = '00:00:00:00';

export function SessionResults({ sessionId, record, scan, showToast }: SessionResultsProps) {
  const results = useResultRows(sessionId, record, scan);
  const session = record;
  const broadcast = session?.broadcast ?? null;
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const [playhead, setPlayhead] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  const timecode = secondsToTimecode(playhead);
  const { rows, changeRows } = results;

  const seek = useCallback((seconds: number) => seekAndPlay(videoRef.current, seconds), []);

  const copyRows = () => {
    const text = rowsToTsv(rows, session?.startTimecode ?? DEFAULT_START_TIMECODE);
    writeClipboard(text).then(
      () => showToast('Copied to clipboard'),
      () => undefined,
    );
  };
  const copyTimecode = () => {
    writeClipboard(timecode).then(
      () => showToast('Copied timecode'),
      () => undefined,
    );
  };

  return (
    <div className="results-area">
      <div className="column">
        <LiveScanProgress scan={scan} />
      </div>
      {broadcast && (
        <div className="results-area__pinned">
          <div className="column player">
            <BroadcastPlayer
              broadcast={broadcast}
              videoRef={videoRef}
              onPosition={setPlayhead}
              onDuration={setDuration}
            />
            <PlayheadBar timecode={timecode} onCopy={copyTimecode} />
          </div>
          <TimelineStrip rows={rows} duration={duration} playheadSeconds={playhead} onSeek={seek} />
        </div>
      )}
      {results.newerResult && (
        <div className="newer-result" role="region" aria-label="Newer scan result">
          <span>A newer scan result is available. Using it replaces the rows below, edits included.</span>
          <span className="newer-result__actions">
            <button type="button" className="btn primary" onClick={results.takeNewerResult}>
              Use new result
            </button>
            <button type="button" className="btn" onClick={results.keepCurrentRows}>
              Keep current rows
            </button>
          </span>
        </div>
      )}
      {broadcast ? (
        <ResultsTable
          rows={rows}
          onChange={changeRows}
          onCopy={copyRows}
          onSeek={seek}
          playheadSeconds={playhead}
          currentTimecode={timecode}
        />
      ) : (
        <ResultsTable rows={rows} onChange={changeRows} onCopy={copyRows} />
      )}
    </div>
  );
}
