// The result rows, every cell correctable in place, rows duplicated and
// deleted; with a broadcast also the jump to a row, the playhead into a cell
// and the highlight of the rows under the playhead.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { FocusEvent, KeyboardEvent } from 'react';
import { ROW_HEIGHT, useRowWindow } from './rowWindow';
import { nextRowId, TYPE_LABELS } from './rows';
import {
  formatDuration,
  normaliseTimecodeEdit,
  rowCoversPlayhead,
  rowDurationSeconds,
  timecodeToSeconds,
} from './timecode';
import type { ResultRow } from './types';

export interface ResultsTableProps {
  readonly rows: readonly ResultRow[];
  /** Called with the whole new row list after every edit, duplication and deletion. */
  readonly onChange: (rows: readonly ResultRow[]) => void;
  readonly onCopy: () => void;
  /** Only when the session has a broadcast. */
  readonly onSeek?: (seconds: number) => void;
  readonly playheadSeconds?: number;
  readonly currentTimecode?: string;
}

type TextField = 'reference' | 'description' | 'rightholder';
type TimeField = 'start' | 'end';

interface RowActions {
  readonly setField: (id: string, field: keyof ResultRow, value: string) => void;
  readonly setToPlayhead: (id: string, field: TimeField) => void;
  readonly duplicate: (id: string) => void;
  readonly remove: (id: string) => void;
  readonly seek: ((row: ResultRow) => void) | null;
}

export function ResultsTable({
  rows,
  onChange,
  onCopy,
  onSeek,
  playheadSeconds = 0,
  currentTimecode = '00:00:00:00',
}: ResultsTableProps) {
  // Handlers read the latest props through refs so that rows need not redraw
  // when only the playhead moves.
  const latest = useRef({ rows, onChange, onSeek, currentTimecode });
  useLayoutEffect(() => {
    latest.current = { rows, onChange, onSeek, currentTimecode };
  });

  // Several changes may come before the next drawing (a cell losing focus to
  // a row button): each builds on the list the previous one handed out.
  const emit = useCallback((list: readonly ResultRow[]) => {
    latest.current = { ...latest.current, rows: list };
    latest.current.onChange(list);
  }, []);

  const replaceRow = useCallback(
    (id: string, f: (row: ResultRow) => ResultRow) => {
      emit(latest.current.rows.map((r) => (r.id === id ? f(r) : r)));
    },
    [emit],
  );

  const hasPlayer = onSeek !== undefined;
  const actions = useMemo<RowActions>(
    () => ({
      setField: (id, field, value) => replaceRow(id, (r) => ({ ...r, [field]: value })),
      setToPlayhead: (id, field) => {
        const tc = latest.current.currentTimecode;
        const row = latest.current.rows.find((r) => r.id === id);
        if (row && row[field] !== tc) replaceRow(id, (r) => ({ ...r, [field]: tc }));
      },
      duplicate: (id) => {
        const list = latest.current.rows;
        const at = list.findIndex((r) => r.id === id);
        const original = list[at];
        if (!original) return;
        const copy = {
          ...original,
          id: nextRowId(new Set(list.map((r) => r.id))),
        };
        emit([...list.slice(0, at + 1), copy, ...list.slice(at + 1)]);
      },
      remove: (id) => emit(latest.current.rows.filter((r) => r.id !== id)),
      seek: hasPlayer ? (row) => latest.current.onSeek?.(timecodeToSeconds(row.start)) : null,
    }),
    [emit, hasPlayer, replaceRow],
  );

  // Only the rows in or near the view are drawn; the row being edited stays.
  const body = useRef<HTMLTableSectionElement | null>(null);
  const [focusedRow, setFocusedRow] = useState<number | null>(null);
  const { first, last } = useRowWindow(body, rows.length, focusedRow);
  const onFocus = (e: FocusEvent<HTMLTableSectionElement>) => {
    const index = Number((e.target as HTMLElement).closest('tr')?.dataset.index);
    setFocusedRow(Number.isInteger(index) ? index : null);
  };
  const onBlur = (e: FocusEvent<HTMLTableSectionElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedRow(null);
  };
  const columns = hasPlayer ? 9 : 8;

  return (
    <section className="results" aria-label="Results">
      <header className="results__header">
        <h2 className="results__title">Results ({rows.length})</h2>
        <button type="button" className="btn green" onClick={onCopy} disabled={rows.length === 0}>
          Copy
        </button>
      </header>
      {rows.length === 0 ? (
        <p className="results__empty">No matches yet. Run a scan to see results.</p>
      ) : (
        <div className="results__scroll">
          <table className="results__table" aria-rowcount={rows.length + 1}>
            <colgroup>
              {hasPlayer && <col className="results__col-jump" />}
              <col className="results__col-time" />
              <col className="results__col-time" />
              <col className="results__col-duration" />
              <col className="results__col-text" />
              <col className="results__col-description" />
              <col className="results__col-type" />
              <col className="results__col-text" />
              <col className="results__col-actions" />
            </colgroup>
            <thead>
              <tr aria-rowindex={1}>
                {hasPlayer && <th className="results__jump" aria-label="Jump" />}
                <th>Start</th>
                <th>End</th>
                <th>Duration</th>
                <th>Reference</th>
                <th>Description</th>
                <th>Type</th>
                <th>Rightholder</th>
                <th aria-label="Actions" />
              </tr>
            </thead>
            <tbody ref={body} onFocus={onFocus} onBlur={onBlur}>
              {first > 0 && <Spacer rows={first} columns={columns} />}
              {rows.slice(first, last).map((row, i) => (
                <Row
                  key={row.id}
                  index={first + i}
                  row={row}
                  highlighted={hasPlayer && rowCoversPlayhead(row, playheadSeconds)}
                  actions={actions}
                />
              ))}
              {last < rows.length && <Spacer rows={rows.length - last} columns={columns} />}
            </tbody>
          </table>
        </div>
      )}
    </section>
  );
}

function Spacer({ rows, columns }: { readonly rows: number; readonly columns: number }) {
  return (
    <tr className="results__spacer" aria-hidden="true" style={{ height: rows * ROW_HEIGHT }}>
      <td colSpan={columns} />
    </tr>
  );
}

interface RowProps {
  readonly index: number;
  readonly row: ResultRow;
  readonly highlighted: boolean;
  readonly actions: RowActions;
}

const Row = memo(function Row({ index, row, highlighted, actions }: RowProps) {
  const { id } = row;
  const timeCell = (field: TimeField, label: string) => (
    <td className="results__time">
      <span className="results__time-cell">
        <EditCell
          label={label}
          value={row[field]}
          mono
          commit={(text) => {
            const next = normaliseTimecodeEdit(text, row[field]);
            if (next !== row[field]) actions.setField(id, field, next);
          }}
        />
        {actions.seek && (
          <button
            type="button"
            className="btn icon"
            title="Set to current playhead timecode"
            aria-label={`Set ${label.toLowerCase()} to current playhead timecode`}
            onClick={() => actions.setToPlayhead(id, field)}
          >
            ◴
          </button>
        )}
      </span>
    </td>
  );
  const textCell = (field: TextField, label: string) => (
    <td>
      <EditCell
        label={label}
        value={row[field] ?? ''}
        commit={(text) => {
          const next = text.trim();
          if (next !== (row[field] ?? '')) actions.setField(id, field, next);
        }}
      />
    </td>
  );
  const known = TYPE_LABELS.some(([value]) => value === row.type);
  return (
    <tr
      className={highlighted ? 'results__row results__row--current' : 'results__row'}
      data-index={index}
      aria-rowindex={index + 2}
    >
      {actions.seek && (
        <td className="results__jump">
          <button
            type="button"
            className="btn icon"
            title="Jump to this timecode in the video"
            aria-label="Jump to this timecode in the video"
            onClick={() => actions.seek?.(row)}
          >
            ▶
          </button>
        </td>
      )}
      {timeCell('start', 'Start')}
      {timeCell('end', 'End')}
      <td className="results__duration">{formatDuration(rowDurationSeconds(row))}</td>
      {textCell('reference', 'Reference')}
      {textCell('description', 'Description')}
      <td>
        <select
          aria-label="Type"
          className="results__type"
          value={row.type}
          onChange={(e) => actions.setField(id, 'type', e.target.value)}
        >
          {!known && (
            <option value={row.type} disabled>
              {row.type === '' ? '—' : row.type}
            </option>
          )}
          {TYPE_LABELS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </td>
      {textCell('rightholder', 'Rightholder')}
      <td className="results__actions">
        <button
          type="button"
          className="btn icon"
          title="Duplicate row"
          aria-label="Duplicate row"
          onClick={() => actions.duplicate(id)}
        >
          ⧉
        </button>
        <button
          type="button"
          className="btn icon danger-text"
          title="Delete row"
          aria-label="Delete row"
          onClick={() => actions.remove(id)}
        >
          🗑
        </button>
      </td>
    </tr>
  );
});

interface EditCellProps {
  readonly label: string;
  readonly value: string;
  readonly mono?: boolean;
  /** Called with the typed text when the cell loses focus. */
  readonly commit: (text: string) => void;
}

/** A cell edited in place: it shows its field's value except while being typed in. */
function EditCell({ label, value, mono = false, commit }: EditCellProps) {
  const [draft, setDraft] = useState<string | null>(null);
  const cancelled = useRef(false);
  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Enter') {
      e.currentTarget.blur();
    } else if (e.key === 'Escape') {
      cancelled.current = true;
      e.currentTarget.blur();
    }
  };
  return (
    <input
      type="text"
      className={mono ? 'cell-input cell-input--mono' : 'cell-input'}
      aria-label={label}
      spellCheck={false}
      value={draft ?? value}
      onFocus={() => setDraft(value)}
      onChange={(e) => setDraft(e.target.value)}
      onKeyDown={onKeyDown}
      onBlur={() => {
        if (!cancelled.current && draft !== null) commit(draft);
        cancelled.current = false;
        setDraft(null);
      }}
    />
  );
}
