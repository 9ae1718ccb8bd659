// The lower part of the session view: the scan progress, the broadcast player
// with its playhead bar and the timeline strip (pinned while the page scrolls
// under them), the notice of a newer scan result, and the full-width results
// table with its copy-out. It owns the view's result rows and their saving.
import { useCallback, useEffect, useRef, useState } from 'react';
import { errorText } from './bridge';
import { confirmQuestion, saveReport, writeClipboard } from './platform';
import { fillRowsFromAsset, isRowOfAsset, reportFileName, reportRows, type AssetRights } from './report';
import { rowsToTsv } from './rows';
import { secondsToTimecode } from './timecode';
import type { Project, ReportFormat, ScanState } from './types';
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
  /** An asset's new rights, to offer to the rows that came from it (a new seq each time). */
  readonly fillRequest?: FillRequest | null;
}

export interface FillRequest {
  readonly seq: number;
  /** The asset's name before the change: its rows' description. */
  readonly oldName: string;
  readonly rights: AssetRights;
}

const DEFAULT_START_TIMECODE = '00:00:00:00';

export function SessionResults({
  sessionId,
  record,
  scan,
  showToast,
  fillRequest = null,
}: SessionResultsProps) {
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
  const saveRows = (format: ReportFormat) => {
    const lines = reportRows(rows, session?.startTimecode ?? DEFAULT_START_TIMECODE);
    saveReport(format, reportFileName(session?.name ?? '', format), lines).then(
      (where) => {
        if (where !== null) showToast(`Saved ${where}`);
      },
      (e: unknown) => showToast(`Saving failed: ${errorText(e)}`),
    );
  };

  // Offer an asset's new rights to its rows, once per request.
  const rowsRef = useRef(rows);
  rowsRef.current = rows;
  const askedRef = useRef<number | null>(null);
  useEffect(() => {
    if (!fillRequest || askedRef.current === fillRequest.seq) return;
    askedRef.current = fillRequest.seq;
    const current = rowsRef.current;
    const count = current.filter((r) => isRowOfAsset(r, fillRequest.oldName)).length;
    if (count === 0) return;
    const question =
      `Fill ${count === 1 ? 'the 1 row' : `the ${count} rows`} of "${fillRequest.oldName}" with the name ` +
      `"${fillRequest.rights.displayName}", rights holder "${fillRequest.rights.rechthebbende}" and credit ` +
      `"${fillRequest.rights.fotobron}"?`;
    if (confirmQuestion(question))
      changeRows(fillRowsFromAsset(current, fillRequest.oldName, fillRequest.rights));
  }, [fillRequest, changeRows]);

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
      <div className="report-actions full-width" role="group" aria-label="Report">
        <button
          type="button"
          className="btn small"
          disabled={rows.length === 0}
          onClick={() => saveRows('csv')}
        >
          Save CSV…
        </button>
        <button
          type="button"
          className="btn small"
          disabled={rows.length === 0}
          onClick={() => saveRows('xlsx')}
        >
          Save XLSX…
        </button>
      </div>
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
