// The result rows of one open session view: the rows it opens with, the rows
// of a result that arrives while it is shown, the newer result it offers when
// one arrived while it was closed, and the saving of the operator's changes.
import { useCallback, useEffect, useRef, useState } from 'react';
import { invoke } from './bridge';
import { storageGet, storageSet } from './platform';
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

function save(sessionId: string, rows: readonly ResultRow[]): void {
  // A failed save is not shown: the next change sends the whole list again.
  invoke('set_result_rows', { sessionId, rows }).catch(() => undefined);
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

  const applyResult = useCallback(
    (blocks: readonly Block[], assets: Project['assets']) => {
      cancelPendingSave();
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
    const stored = record.resultRows;
    if (stored == null) {
      const last = record.lastResult ?? null;
      show(blocksToRows(last ?? [], record.assets));
      if (last) rememberResult(sessionId, last);
      return;
    }
    show(stored);
    const newest = scan.blocks ?? record.lastResult ?? null;
    if (newest && offersNewerResult(sessionId, stored, newest)) setNewerResult(newest);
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
      timer.current = setTimeout(() => {
        timer.current = null;
        save(sessionId, rowsRef.current);
      }, SAVE_DELAY_MS);
    },
    [cancelPendingSave, sessionId, show],
  );

  // Closing the view sends a pending save at once.
  useEffect(
    () => () => {
      if (timer.current !== null) {
        clearTimeout(timer.current);
        timer.current = null;
        save(sessionId, rowsRef.current);
      }
    },
    [sessionId],
  );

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
