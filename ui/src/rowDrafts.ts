// Edits of result rows that are not yet stored by the backend, kept in local
// storage so that a reload, a closed window or a crash does not lose them:
// the row list of a pending save, and the text typed in a cell that is still
// open. Both are per session and cleared once the backend has the edit.
import { storageGet, storageRemove, storageSet } from './platform';
import { normaliseTimecodeEdit } from './timecode';
import type { ResultRow } from './types';

export type CellField = 'start' | 'end' | 'reference' | 'description' | 'rightholder';

/** The editable text cells of the results table, by their accessible label. */
export const CELL_FIELDS: Readonly<Record<string, CellField>> = {
  Start: 'start',
  End: 'end',
  Reference: 'reference',
  Description: 'description',
  Rightholder: 'rightholder',
};

export interface CellDraft {
  readonly row: string;
  readonly field: CellField;
  readonly text: string;
}

export const pendingRowsKey = (sessionId: string) => `tessavane:pending-rows:${sessionId}`;
export const cellDraftKey = (sessionId: string) => `tessavane:cell-draft:${sessionId}`;

function readJson(key: string): unknown {
  const text = storageGet(key);
  if (text === null) return null;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return null;
  }
}

const isRow = (v: unknown): v is ResultRow =>
  typeof v === 'object' &&
  v !== null &&
  ['id', 'start', 'end', 'reference', 'description', 'type'].every(
    (k) => typeof (v as Record<string, unknown>)[k] === 'string',
  );

/** The rows of a save that had not been answered, or null. */
export function readPendingRows(sessionId: string): readonly ResultRow[] | null {
  const v = readJson(pendingRowsKey(sessionId));
  return Array.isArray(v) && v.every(isRow) ? v : null;
}

export function writePendingRows(sessionId: string, rows: readonly ResultRow[]): void {
  storageSet(pendingRowsKey(sessionId), JSON.stringify(rows));
}

export function clearPendingRows(sessionId: string): void {
  storageRemove(pendingRowsKey(sessionId));
}

export function readCellDraft(sessionId: string): CellDraft | null {
  const v = readJson(cellDraftKey(sessionId)) as Partial<CellDraft> | null;
  if (!v || typeof v.row !== 'string' || typeof v.text !== 'string') return null;
  if (!Object.values(CELL_FIELDS).includes(v.field as CellField)) return null;
  return { row: v.row, field: v.field as CellField, text: v.text };
}

export function writeCellDraft(sessionId: string, draft: CellDraft): void {
  storageSet(cellDraftKey(sessionId), JSON.stringify(draft));
}

export function clearCellDraft(sessionId: string): void {
  storageRemove(cellDraftKey(sessionId));
}

/**
 * The rows with a cell's typed text committed as the table commits it when
 * the cell loses focus (timecodes normalised, texts trimmed); the same list
 * when the row is gone or the text changes nothing.
 */
export function commitCellDraft(rows: readonly ResultRow[], draft: CellDraft): readonly ResultRow[] {
  const row = rows.find((r) => r.id === draft.row);
  if (!row) return rows;
  const old = row[draft.field] ?? '';
  const next =
    draft.field === 'start' || draft.field === 'end'
      ? normaliseTimecodeEdit(draft.text, old)
      : draft.text.trim();
  if (next === old) return rows;
  return rows.map((r) => (r.id === draft.row ? { ...r, [draft.field]: next } : r));
}

/** The draft of the results-table cell `target` (an input event's target), or null. */
export function cellDraftOf(target: EventTarget | null, rows: readonly ResultRow[]): CellDraft | null {
  if (!(target instanceof HTMLInputElement) || !target.closest('.results__table')) return null;
  const field = CELL_FIELDS[target.getAttribute('aria-label') ?? ''];
  const index = Number(target.closest('tr')?.dataset.index);
  const row = Number.isInteger(index) ? rows[index] : undefined;
  if (!field || !row) return null;
  return { row: row.id, field, text: target.value };
}
