// The result rows of one open session view: the rows it opens with, the rows
// of a result that arrives while it is shown, the newer result it offers when
// one arrived while it was closed, and the saving of the operator's changes:
// 400 ms after the last one, at once when the page is hidden or goes away,
// and from the drafts kept in local storage (rowDrafts.ts) when an earlier
// page went away before its save was answered.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from './bridge';
import { storageGet, storageSet } from './platform';
import {
  cellDraftOf,
  clearCellDraft,
  clearPendingRows,
  commitCellDraft,
  readCellDraft,
  readPendingRows,
  writeCellDraft,
  writePendingRows,
} from './rowDrafts';
import { blocksToRows, resultFingerprint, rowsFollowBlocks } from './rows';
import type { Block, Project, ResultRow, ScanState } from './types';

/** Delay between the last change from the table and its saving. */
export const SAVE_DELAY_MS = 400;

/** Local-storage key of the result a session's stored rows were last reconciled with. */
export function rowsResultKey(sessionId: string): string {
  return `tessavane:rows-result:${sessionId}`;
}

function rememberResult(sessionId: string, blocks: readonly Block[]): void {
  storageSet(rowsResultKey(sessionId), resultFingerprint(blocks));
}

/**
 * Whether `blocks` is a result the operator has not yet seen turned into the
 * stored `rows`: it was neither the source of the rows nor offered and
 * declined before, and the rows do not already say what it says.
 */
export function offersNewerResult(
  sessionId: string,
  rows: readonly ResultRow[],
  blocks: readonly Block[],
): boolean {
  const known = storageGet(rowsResultKey(sessionId));
  if (known === resultFingerprint(blocks)) return false;
  if (rowsFollowBlocks(rows, blocks)) {
    rememberResult(sessionId, blocks);
    return false;
  }
  return true;
}

function idsOf(rows: readonly ResultRow[]): Set<string> {
  return new Set(rows.map((r) => r.id));
}

/**
 * Whether the view opening with stored `rows` should offer `blocks`, the
 * session's lastResult (no result arrived in this run of the interface).
 * Only a record of which result the rows were reconciled with can show that
 * lastResult is newer; without one (a fresh browser profile, cleared
 * storage) the stored rows are taken to follow it, and that is recorded.
 */
function offersStoredResult(
  sessionId: string,
  rows: readonly ResultRow[],
  blocks: readonly Block[],
): boolean {
  if (storageGet(rowsResultKey(sessionId)) === null) {
    rememberResult(sessionId, blocks);
    return false;
  }
  return offersNewerResult(sessionId, rows, blocks);
}

// The save of one row list. A failed save is not shown: the next change (or
// the next opening, from the pending rows kept in storage) sends the whole
// list again. `stored` is called once the backend has the list.
function save(sessionId: string, rows: readonly ResultRow[], stored?: () => void): void {
  invoke('set_result_rows', { sessionId, rows }).then(stored, () => undefined);
}

export interface ResultRowsState {
  /** The view's working rows; empty until the record has loaded. */
  readonly rows: readonly ResultRow[];
  /** A change from the table: replaces the rows and (re)starts the pending save. */
  readonly changeRows: (rows: readonly ResultRow[]) => void;
  /** The newer result on offer, or null. */
  readonly newerResult: readonly Block[] | null;
  /** Replaces the rows with rows built from the newer result and stores them. */
  readonly takeNewerResult: () => void;
  /** Keeps the current rows and stops offering this result. */
  readonly keepCurrentRows: () => void;
}

/**
 * REQUIRES: one call per open view; `record` is the view's session record
 * (null until loaded) and `scan` the session's ScanState from the store.
 */
export function useResultRows(sessionId: string, record: Project | null, scan: ScanState): ResultRowsState {
  const [rows, setRows] = useState<readonly ResultRow[]>([]);
  const [newerResult, setNewerResult] = useState<readonly Block[] | null>(null);
  const rowsRef = useRef(rows);
  const recordRef = useRef(record);
  useEffect(() => {
    recordRef.current = record;
  }, [record]);
  const loaded = useRef(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  // The blocks the store held when the view opened are not a new result.
  const seenBlocks = useRef(scan.blocks);
  // A result that arrived before the record had loaded waits for its assets.
  const waitingBlocks = useRef<readonly Block[] | null>(null);

  const show = useCallback((next: readonly ResultRow[]) => {
    rowsRef.current = next;
    setRows(next);
  }, []);

  const cancelPendingSave = useCallback(() => {
    if (timer.current !== null) {
      clearTimeout(timer.current);
      timer.current = null;
    }
  }, []);

  // Sends the rows now; the kept pending rows go once they are stored (and
  // no later change has replaced them).
  const saveNow = useCallback(
    (next: readonly ResultRow[]) =>
      save(sessionId, next, () => {
        if (rowsRef.current === next && timer.current === null) clearPendingRows(sessionId);
      }),
    [sessionId],
  );

  const applyResult = useCallback(
    (blocks: readonly Block[], assets: Project['assets']) => {
      cancelPendingSave();
      clearPendingRows(sessionId);
      const next = blocksToRows(blocks, assets, idsOf(rowsRef.current));
      show(next);
      setNewerResult(null);
      rememberResult(sessionId, blocks);
      save(sessionId, next);
    },
    [cancelPendingSave, sessionId, show],
  );

  // The rows the view opens with.
  useEffect(() => {
    if (!record || loaded.current) return;
    loaded.current = true;
    const waiting = waitingBlocks.current;
    if (waiting) {
      waitingBlocks.current = null;
      applyResult(waiting, record.assets);
      return;
    }
    // Edits that an earlier page could not store, and the text of the cell
    // that was open when it went away, come back and are stored now.
    const pending = readPendingRows(sessionId);
    const draft = readCellDraft(sessionId);
    clearCellDraft(sessionId);
    let stored = pending ?? record.resultRows;
    if (stored == null) {
      const last = record.lastResult ?? null;
      stored = blocksToRows(last ?? [], record.assets);
      if (last) rememberResult(sessionId, last);
      if (!draft) {
        show(stored);
        return;
      }
    }
    const opened = draft ? commitCellDraft(stored, draft) : stored;
    show(opened);
    if (pending || opened !== stored) {
      writePendingRows(sessionId, opened);
      saveNow(opened);
    }
    if (scan.blocks) {
      if (offersNewerResult(sessionId, opened, scan.blocks)) setNewerResult(scan.blocks);
    } else if (record.lastResult && record.resultRows != null) {
      if (offersStoredResult(sessionId, opened, record.lastResult)) setNewerResult(record.lastResult);
    }
    // Only the first record counts; later records (downloads, renames) leave the rows alone.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [record]);

  // A result that arrives while the view is shown.
  useEffect(() => {
    const blocks = scan.blocks;
    if (blocks === seenBlocks.current) return;
    seenBlocks.current = blocks;
    if (blocks === null) return;
    const current = recordRef.current;
    if (!current || !loaded.current) {
      waitingBlocks.current = blocks;
      return;
    }
    applyResult(blocks, current.assets);
  }, [scan.blocks, applyResult]);

  const changeRows = useCallback(
    (next: readonly ResultRow[]) => {
      show(next);
      cancelPendingSave();
      writePendingRows(sessionId, next);
      timer.current = setTimeout(() => {
        timer.current = null;
        saveNow(rowsRef.current);
      }, SAVE_DELAY_MS);
    },
    [cancelPendingSave, saveNow, sessionId, show],
  );

  // Sends a pending save at once: when the view closes, and when the page is
  // hidden or goes away (a reload, a closed window), which may not wait 400 ms.
  const flush = useCallback(() => {
    if (timer.current === null) return;
    clearTimeout(timer.current);
    timer.current = null;
    saveNow(rowsRef.current);
  }, [saveNow]);
  useEffect(() => {
    const onHidden = () => {
      if (document.visibilityState === 'hidden') flush();
    };
    window.addEventListener('pagehide', flush);
    document.addEventListener('visibilitychange', onHidden);
    return () => {
      window.removeEventListener('pagehide', flush);
      document.removeEventListener('visibilitychange', onHidden);
      flush();
    };
  }, [flush]);

  // The text typed in a cell is kept as a draft until the cell is left.
  useEffect(() => {
    const onInput = (e: Event) => {
      const draft = cellDraftOf(e.target, rowsRef.current);
      if (draft) writeCellDraft(sessionId, draft);
    };
    const onLeave = (e: Event) => {
      if (cellDraftOf(e.target, rowsRef.current)) clearCellDraft(sessionId);
    };
    document.addEventListener('input', onInput, true);
    document.addEventListener('focusout', onLeave, true);
    return () => {
      document.removeEventListener('input', onInput, true);
      document.removeEventListener('focusout', onLeave, true);
    };
  }, [sessionId]);

  const takeNewerResult = useCallback(() => {
    const blocks = newerResult;
    const current = recordRef.current;
    if (!blocks || !current) return;
    applyResult(blocks, current.assets);
  }, [applyResult, newerResult]);

  const keepCurrentRows = useCallback(() => {
    if (newerResult) rememberResult(sessionId, newerResult);
    setNewerResult(null);
  }, [newerResult, sessionId]);

  return { rows, changeRows, newerResult, takeNewerResult, keepCurrentRows };
}
