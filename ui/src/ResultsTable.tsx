// The result rows, every cell correctable in place, rows duplicated and
// deleted; with a broadcast also the jump to a row, the playhead into a cell
// and the highlight of the rows under the playhead.
import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState } from 'react';
import type { FocusEvent, KeyboardEvent, MouseEvent } from 'react';
import { withChecked } from './review';
import { ROW_HEIGHT, scrollDelta, useRowWindow } from './rowWindow';
import { nextRowId, TYPE_LABELS } from './rows';
import {
  formatDuration,
  fromProgrammeTimecode,
  normaliseTimecodeEdit,
  rowCoversPlayhead,
  rowDurationSeconds,
  timecodeToSeconds,
  toProgrammeTimecode,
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
  /** The rows to draw, in order (a filtered or sorted view of `rows`); all of `rows` when absent. */
  readonly shownRows?: readonly ResultRow[];
  /** The row the review acts on, drawn marked and kept in view. */
  readonly selectedId?: string | null;
  /** A click or the focus in a row selects it. */
  readonly onSelect?: (id: string) => void;
  /**
   * When given, Start and End are shown and edited in the programme's time,
   * this start timecode added; the rows keep their file-relative times.
   */
  readonly programmeStart?: string | null;
  /** Pixels at the top of the window that something pinned covers, for keeping the selected row in view. */
  readonly coveredTop?: () => number;
}

type TextField = 'reference' | 'description' | 'rightholder';
type TimeField = 'start' | 'end';

interface RowActions {
  readonly setField: (id: string, field: keyof ResultRow, value: string) => void;
  readonly setToPlayhead: (id: string, field: TimeField) => void;
  readonly duplicate: (id: string) => void;
  readonly remove: (id: string) => void;
  readonly setChecked: (id: string, checked: boolean) => void;
  readonly seek: ((row: ResultRow) => void) | null;
}

export function ResultsTable({
  rows,
  onChange,
  onCopy,
  onSeek,
  playheadSeconds = 0,
  currentTimecode = '00:00:00:00',
  shownRows: shown = rows,
  selectedId = null,
  onSelect,
  programmeStart = null,
  coveredTop,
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
        // A copy is a new row: it has not been checked.
        const copy = {
          ...withChecked(original, false),
          id: nextRowId(new Set(list.map((r) => r.id))),
        };
        emit([...list.slice(0, at + 1), copy, ...list.slice(at + 1)]);
      },
      remove: (id) => emit(latest.current.rows.filter((r) => r.id !== id)),
      setChecked: (id, checked) => replaceRow(id, (r) => withChecked(r, checked)),
      seek: hasPlayer ? (row) => latest.current.onSeek?.(timecodeToSeconds(row.start)) : null,
    }),
    [emit, hasPlayer, replaceRow],
  );

  // Only the rows in or near the view are drawn; the row being edited stays.
  const body = useRef<HTMLTableSectionElement | null>(null);
  const [focusedRow, setFocusedRow] = useState<number | null>(null);
  const selectedIndex = selectedId === null ? -1 : shown.findIndex((r) => r.id === selectedId);
  // The selected row is brought into view by scrolling (below), so the
  // window's own update draws it.
  const { first, last } = useRowWindow(body, shown.length, focusedRow);
  // A row selected by the pointer or the focus is where the operator is
  // already looking: it is not scrolled (a scroll between a button's press
  // and release would also lose the click).
  const selectedHere = useRef<string | null>(null);
  const selectRowOf = (target: EventTarget) => {
    const id = (target as HTMLElement).closest('tr')?.dataset.id;
    if (id === undefined || !onSelect) return;
    selectedHere.current = id;
    onSelect(id);
  };
  const onFocus = (e: FocusEvent<HTMLTableSectionElement>) => {
    const index = Number((e.target as HTMLElement).closest('tr')?.dataset.index);
    setFocusedRow(Number.isInteger(index) ? index : null);
    selectRowOf(e.target);
  };
  const onClick = (e: MouseEvent<HTMLTableSectionElement>) => selectRowOf(e.target);

  // A newly selected row is scrolled into the part of the window that
  // nothing pinned covers.
  const covered = useRef(coveredTop);
  covered.current = coveredTop;
  useLayoutEffect(() => {
    const el = body.current;
    const own = selectedId === selectedHere.current;
    selectedHere.current = null;
    if (!el || selectedIndex < 0 || own) return;
    const top = el.getBoundingClientRect().top + selectedIndex * ROW_HEIGHT;
    const delta = scrollDelta(top, top + ROW_HEIGHT, covered.current?.() ?? 0, window.innerHeight);
    if (delta !== 0) window.scrollBy(0, delta);
    // Only a change of selection moves the page, not edits or filtering.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [selectedId]);
  const onBlur = (e: FocusEvent<HTMLTableSectionElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusedRow(null);
  };
  const columns = hasPlayer ? 10 : 9;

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
              <col className="results__col-check" />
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
                <th className="results__check" title="Checked">
                  ✓
                </th>
                {hasPlayer && <th className="results__jump" aria-label="Jump" />}
                <th>Start</th>
                <th>End</th>
                <th className="results__duration">Duration</th>
                <th>Reference</th>
                <th>Description</th>
                <th>Type</th>
                <th>Rightholder</th>
                <th className="results__actions" aria-label="Actions" />
              </tr>
            </thead>
            <tbody ref={body} onFocus={onFocus} onBlur={onBlur} onClick={onClick}>
              {first > 0 && <Spacer rows={first} columns={columns} />}
              {shown.slice(first, last).map((row, i) => (
                <Row
                  key={row.id}
                  index={first + i}
                  row={row}
                  highlighted={hasPlayer && rowCoversPlayhead(row, playheadSeconds)}
                  selected={row.id === selectedId}
                  programmeStart={programmeStart}
                  actions={actions}
                />
              ))}
              {last < shown.length && <Spacer rows={shown.length - last} columns={columns} />}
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
  readonly selected: boolean;
  readonly programmeStart: string | null;
  readonly actions: RowActions;
}

const Row = memo(function Row({ index, row, highlighted, selected, programmeStart, actions }: RowProps) {
  const { id } = row;
  const timeCell = (field: TimeField, label: string) => {
    const shownTime = programmeStart === null ? row[field] : toProgrammeTimecode(row[field], programmeStart);
    return (
      <td className="results__time">
        <span className="results__time-cell">
          <EditCell
            label={label}
            value={shownTime}
            mono
            commit={(text) => {
              const next = normaliseTimecodeEdit(text, shownTime);
              if (next === shownTime) return;
              // A programme time before the programme's start has no place in the file.
              const stored = programmeStart === null ? next : fromProgrammeTimecode(next, programmeStart);
              if (stored !== null && stored !== row[field]) actions.setField(id, field, stored);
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
  };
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
  const checked = row.checked === true;
  const className = [
    'results__row',
    highlighted && 'results__row--current',
    selected && 'results__row--selected',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <tr
      className={className}
      data-index={index}
      data-id={id}
      aria-rowindex={index + 2}
      aria-selected={selected}
    >
      <td className="results__check">
        <input
          type="checkbox"
          aria-label="Checked"
          title="Checked"
          checked={checked}
          onChange={(e) => actions.setChecked(id, e.target.checked)}
        />
      </td>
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
