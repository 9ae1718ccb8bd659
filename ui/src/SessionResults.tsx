// The lower part of the session view: the scan progress, the broadcast player
// with its playhead bar and the timeline strip (pinned while the page scrolls
// under them), the notice of a newer scan result, and the full-width results
// table with its copy-out. It owns the view's result rows and their saving,
// and the review of the rows (filter, sort, selection, review keys).
import { useCallback, useEffect, useMemo, useReducer, useRef, useState } from 'react';
import { errorText } from './bridge';
import { confirmQuestion, saveReport, writeClipboard } from './platform';
import { fillRowsFromAsset, isRowOfAsset, reportFileName, reportRows, type AssetRights } from './report';
import { INITIAL_REVIEW, reviewReducer, shownRows } from './review';
import { rowsToTsv } from './rows';
import { PROGRAMME_TIMECODE_KEY, useStoredFlag } from './settings';
import { secondsToTimecode, toProgrammeTimecode } from './timecode';
import type { Project, ReportFormat, ScanState } from './types';
import { BroadcastPlayer, PlayheadBar, seekAndPlay } from './BroadcastPlayer';
import { EvidencePair } from './EvidencePair';
import { KeyboardHelp } from './KeyboardHelp';
import { ResultsTable } from './ResultsTable';
import { ReviewToolbar } from './ReviewToolbar';
import { LiveScanProgress } from './ScanProgressPanel';
import { TimelineStrip } from './TimelineStrip';
import { useResultRows } from './useResultRows';
import { useReviewKeys, useSelectionFollowsView } from './useReview';
import './results.css';
import './review.css';

export interface SessionResultsProps {
  readonly sessionId: string;
  /** The session record as last answered; null while loading or when loading failed. */
  readonly record: Project | null;
  /** The session's ScanState from the store. */
  readonly scan: ScanState;
  /** Shows a message in the view's Toast. */
  showToast(message: string): void;
  /** Whether the review layout is on (player and evidence beside the table). */
  readonly reviewLayout?: boolean;
  /** Switches the review layout; the toolbar offers the switch only when given. */
  readonly onReviewLayout?: (on: boolean) => void;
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
  reviewLayout = false,
  onReviewLayout,
}: SessionResultsProps) {
  const results = useResultRows(sessionId, record, scan);
  const session = record;
  const broadcast = session?.broadcast ?? null;
  const videoRef = useRef<HTMLVideoElement | null>(null);
  const pinnedRef = useRef<HTMLDivElement | null>(null);
  const filterRef = useRef<HTMLInputElement | null>(null);
  const [playhead, setPlayhead] = useState(0);
  const [duration, setDuration] = useState<number | null>(null);
  const timecode = secondsToTimecode(playhead);
  const { rows, changeRows } = results;
  const startTimecode = session?.startTimecode ?? DEFAULT_START_TIMECODE;

  // Times in the programme's timecode: shown and typed with the start
  // timecode applied; rows, the player and "◴" stay relative to the file.
  const [programmeTimecode, setProgrammeTimecode] = useStoredFlag(PROGRAMME_TIMECODE_KEY);
  const programmeStart = programmeTimecode ? startTimecode : null;
  const showTime = useMemo(
    () => (programmeStart === null ? undefined : (tc: string) => toProgrammeTimecode(tc, programmeStart)),
    [programmeStart],
  );
  const shownTimecode = showTime ? showTime(timecode) : timecode;

  const [review, dispatch] = useReducer(reviewReducer, INITIAL_REVIEW);
  const shown = useMemo(() => shownRows(rows, review.view, showTime), [rows, review.view, showTime]);
  useSelectionFollowsView(shown, review.selectedId, dispatch);
  const closeHelp = useCallback(() => dispatch({ kind: 'help', open: false }), []);
  useReviewKeys({ rows, shown, review, dispatch, changeRows, videoRef, filterRef });
  const select = useCallback((id: string) => dispatch({ kind: 'select', id }), []);
  // What the sticky player covers of the window's top, when it is pinned there.
  const coveredTop = useCallback(() => {
    const pinned = pinnedRef.current;
    if (!pinned || getComputedStyle(pinned).position !== 'sticky') return 0;
    return Math.max(0, pinned.getBoundingClientRect().bottom);
  }, []);

  const seek = useCallback((seconds: number) => seekAndPlay(videoRef.current, seconds), []);
  const pause = useCallback(() => videoRef.current?.pause(), []);
  const identity = useCallback((tc: string) => tc, []);
  const selectedRow = useMemo(
    () => rows.find((r) => r.id === review.selectedId) ?? null,
    [rows, review.selectedId],
  );

  const copyRows = () => {
    const text = rowsToTsv(rows, startTimecode);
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
    writeClipboard(shownTimecode).then(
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
        <div className="results-area__pinned" ref={pinnedRef}>
          <div className="column player">
            <BroadcastPlayer
              broadcast={broadcast}
              videoRef={videoRef}
              onPosition={setPlayhead}
              onDuration={setDuration}
            />
            <PlayheadBar timecode={shownTimecode} onCopy={copyTimecode} />
          </div>
          {reviewLayout && (
            <EvidencePair
              sessionId={sessionId}
              row={selectedRow}
              assets={session?.assets ?? []}
              broadcast={broadcast}
              showTime={showTime ?? identity}
              playBroadcast={seek}
              pauseBroadcast={pause}
            />
          )}
          <TimelineStrip
            rows={rows}
            duration={duration}
            playheadSeconds={playhead}
            onSeek={seek}
            showTime={showTime}
          />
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
      {rows.length > 0 && (
        <ReviewToolbar
          view={review.view}
          shown={shown.length}
          total={rows.length}
          filterRef={filterRef}
          onQuery={(query) => dispatch({ kind: 'query', query })}
          onUncheckedOnly={(on) => dispatch({ kind: 'uncheckedOnly', on })}
          onSort={(sort) => dispatch({ kind: 'sort', sort })}
          programmeTimecode={programmeTimecode}
          onProgrammeTimecode={setProgrammeTimecode}
          reviewLayout={reviewLayout}
          onReviewLayout={onReviewLayout}
          onHelp={() => dispatch({ kind: 'help', open: !review.helpOpen })}
        />
      )}
      <ResultsTable
        rows={rows}
        shownRows={shown}
        selectedId={review.selectedId}
        onSelect={select}
        programmeStart={programmeStart}
        coveredTop={coveredTop}
        onChange={changeRows}
        onCopy={copyRows}
        {...(broadcast ? { onSeek: seek, playheadSeconds: playhead, currentTimecode: timecode } : {})}
      />
      {review.helpOpen && <KeyboardHelp onClose={closeHelp} />}
    </div>
  );
}
