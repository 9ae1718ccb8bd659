// The saved report (CSV, XLSX) and the rights an asset gives its rows. Pure
// functions: the report's lines are the copy-out's fields, so the files, the
// clipboard and the table never disagree on a time.

import { typeLabel } from './rows';
import { rowDurationSeconds, secondsToTimecode, timecodeToSeconds } from './timecode';
import type { Asset, ReportFormat, ReportRow, ResultRow } from './types';

/** One report line per row: times shifted by `startTimecode`, the type's label. */
export function reportRows(rows: readonly ResultRow[], startTimecode: string): ReportRow[] {
  const offset = timecodeToSeconds(startTimecode);
  return rows.map((row) => ({
    start: secondsToTimecode(timecodeToSeconds(row.start) + offset),
    end: secondsToTimecode(timecodeToSeconds(row.end) + offset),
    duration: Math.max(0, rowDurationSeconds(row)),
    reference: row.reference,
    description: row.description,
    type: typeLabel(row.type),
    rightholder: row.rightholder,
  }));
}

/** The name offered in the save dialog: the session's name without path characters. */
export function reportFileName(sessionName: string, format: ReportFormat): string {
  const plain = [...sessionName].map((c) => (c < ' ' ? ' ' : c)).join('');
  const base = plain.replace(/[/\\:*?"<>|]+/g, ' ').trim();
  return `${base === '' || base === '.' || base === '..' ? 'report' : base}.${format}`;
}

/** What the operator set on an asset: its name, rights holder and credit. */
export interface AssetRights {
  readonly displayName: string;
  readonly rechthebbende: string;
  readonly fotobron: string;
}

/** True for the rows that came from the asset once called `name`. */
export function isRowOfAsset(row: ResultRow, name: string): boolean {
  return row.description === name;
}

/**
 * The rows with the asset's new name, rights holder and credit filled into
 * those that came from it (description = its old name); other rows unchanged
 * (the same objects).
 */
export function fillRowsFromAsset(
  rows: readonly ResultRow[],
  oldName: string,
  rights: AssetRights,
): ResultRow[] {
  return rows.map((row) =>
    isRowOfAsset(row, oldName)
      ? {
          ...row,
          description: rights.displayName,
          rightholder: rights.rechthebbende,
          reference: rights.fotobron,
        }
      : row,
  );
}

/** The rights of an asset record. */
export const rightsOf = (a: Asset): AssetRights => ({
  displayName: a.displayName,
  rechthebbende: a.rechthebbende,
  fotobron: a.fotobron,
});
