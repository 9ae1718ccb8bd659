// The review of result rows: which rows the table shows and in what order
// (sorting, a text filter, unchecked rows only), the selected row and its
// moves, marking rows checked, and the review keys. Pure functions only.
import { TYPE_LABELS, typeLabel, type KeyPress } from './rows';
import { timecodeToSeconds } from './timecode';
import type { ResultRow } from './types';

export type SortKey = 'list' | 'start' | 'type' | 'asset';

/** The sort choices, in the order the toolbar offers them. */
export const SORT_LABELS: readonly (readonly [SortKey, string])[] = [
  ['list', 'List order'],
  ['start', 'Start'],
  ['type', 'Type'],
  ['asset', 'Asset'],
];

export interface RowView {
  readonly sort: SortKey;
  /** Shows only the rows not yet marked checked. */
  readonly uncheckedOnly: boolean;
  /** Words that every shown row must contain (any case); blanks separate them. */
  readonly query: string;
}

export interface ReviewState {
  readonly view: RowView;
  /** The row the review keys act on; null before the first is chosen. */
  readonly selectedId: string | null;
  readonly helpOpen: boolean;
}

export const INITIAL_REVIEW: ReviewState = {
  view: { sort: 'list', uncheckedOnly: false, query: '' },
  selectedId: null,
  helpOpen: false,
};

export type ReviewAction =
  | { readonly kind: 'select'; readonly id: string | null }
  /** One row on (1) or back (-1) among `shown`, the ids of the rows shown, in order. */
  | { readonly kind: 'move'; readonly step: 1 | -1; readonly shown: readonly string[] }
  /** Row `id` has just left `shown` (the ids shown before): the selection takes the next one. */
  | { readonly kind: 'hidden'; readonly id: string; readonly shown: readonly string[] }
  | { readonly kind: 'sort'; readonly sort: SortKey }
  | { readonly kind: 'query'; readonly query: string }
  | { readonly kind: 'uncheckedOnly'; readonly on: boolean }
  | { readonly kind: 'help'; readonly open: boolean };

export function reviewReducer(state: ReviewState, action: ReviewAction): ReviewState {
  switch (action.kind) {
    case 'select':
      return state.selectedId === action.id ? state : { ...state, selectedId: action.id };
    case 'move': {
      const { shown, step } = action;
      if (shown.length === 0) return state;
      const at = state.selectedId === null ? -1 : shown.indexOf(state.selectedId);
      // Without a selected row among those shown, the first move takes the
      // first row (on) or the last (back).
      const next =
        at < 0 ? (step > 0 ? 0 : shown.length - 1) : Math.min(shown.length - 1, Math.max(0, at + step));
      return reviewReducer(state, { kind: 'select', id: shown[next] ?? null });
    }
    case 'hidden': {
      if (state.selectedId !== action.id) return state;
      const at = action.shown.indexOf(action.id);
      const next = action.shown[at + 1] ?? action.shown[at - 1] ?? null;
      return { ...state, selectedId: at < 0 ? state.selectedId : next };
    }
    case 'sort':
      return state.view.sort === action.sort
        ? state
        : { ...state, view: { ...state.view, sort: action.sort } };
    case 'query':
      return state.view.query === action.query
        ? state
        : { ...state, view: { ...state.view, query: action.query } };
    case 'uncheckedOnly':
      return state.view.uncheckedOnly === action.on
        ? state
        : { ...state, view: { ...state.view, uncheckedOnly: action.on } };
    case 'help':
      return state.helpOpen === action.open ? state : { ...state, helpOpen: action.open };
  }
}

/** The words of a filter text, lower-cased; none for a blank text. */
export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
}

const typeRank = (type: string): number => {
  const at = TYPE_LABELS.findIndex(([value]) => value === type);
  return at < 0 ? TYPE_LABELS.length : at;
};

const byName = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

/**
 * The rows the table shows for `view`: those that pass the filters, in the
 * chosen order (ties, and "List order", keep the list's order). `showTime`
 * gives a row time as the table shows it, so the filter finds what is seen.
 * Gives `rows` itself when the view changes nothing.
 */
export function shownRows(
  rows: readonly ResultRow[],
  view: RowView,
  showTime: (timecode: string) => string = (t) => t,
): readonly ResultRow[] {
  const words = queryWords(view.query);
  let list = rows;
  if (view.uncheckedOnly || words.length > 0) {
    list = rows.filter((row) => {
      if (view.uncheckedOnly && row.checked === true) return false;
      if (words.length === 0) return true;
      const text = [
        row.description,
        row.reference,
        row.rightholder,
        typeLabel(row.type) || row.type,
        showTime(row.start),
        showTime(row.end),
      ]
        .join('\n')
        .toLowerCase();
      return words.every((w) => text.includes(w));
    });
  }
  if (view.sort === 'list') return list;
  const keyed = list.map((row, index) => ({ row, index, start: timecodeToSeconds(row.start) }));
  const byStart = (a: (typeof keyed)[number], b: (typeof keyed)[number]) => a.start - b.start;
  const compare =
    view.sort === 'start'
      ? byStart
      : view.sort === 'type'
        ? (a: (typeof keyed)[number], b: (typeof keyed)[number]) =>
            typeRank(a.row.type) - typeRank(b.row.type) || byStart(a, b)
        : (a: (typeof keyed)[number], b: (typeof keyed)[number]) =>
            byName.compare(a.row.description, b.row.description) || byStart(a, b);
  return keyed.sort((a, b) => compare(a, b) || a.index - b.index).map((k) => k.row);
}

/**
 * The row marked checked or not. An unchecked row carries no `checked` field
 * at all, so rows never checked are stored exactly as before.
 */
export function withChecked(row: ResultRow, checked: boolean): ResultRow {
  if (checked) return row.checked === true ? row : { ...row, checked: true };
  if (!('checked' in row)) return row;
  const copy: { -readonly [K in keyof ResultRow]?: ResultRow[K] } = { ...row };
  delete copy.checked;
  return copy as ResultRow;
}

/** The list with row `id` marked checked or not. */
export function setRowChecked(rows: readonly ResultRow[], id: string, checked: boolean): ResultRow[] {
  return rows.map((r) => (r.id === id ? withChecked(r, checked) : r));
}

/** "12/20 checked" for a session's rows; null when it has none. */
export function checkedSummary(rows: readonly ResultRow[] | null | undefined): string | null {
  if (!rows || rows.length === 0) return null;
  const done = rows.reduce((n, r) => (r.checked === true ? n + 1 : n), 0);
  return `${done}/${rows.length} checked`;
}

// ---- Review keys ----

export type ReviewKey = 'next' | 'previous' | 'play' | 'check' | 'help' | 'filter' | 'close';

/** Every review key with what it does, for the help overlay (the player's own keys follow). */
export const REVIEW_KEYS: readonly (readonly [string, string])[] = [
  ['J', 'Next row'],
  ['K', 'Previous row'],
  ['P', 'Play the row from its start'],
  ['C', 'Mark the row checked, or not checked'],
  ['/', 'Filter the rows'],
  ['?', 'Show or hide these keys'],
  ['↑ / ↓', 'Play / pause'],
  ['← / →', 'Back / on 2 s'],
  ['Ctrl or ⌘ + ← / →', 'Back / on 10 s'],
  ['Alt + ← / →', 'Back / on one frame'],
  ['Esc', 'Close this help; leave a cell without its change'],
];

/** The review action of a key press, or null for keys the review leaves alone. */
export function keyToReviewAction(press: KeyPress): ReviewKey | null {
  if (press.ctrlKey || press.metaKey || press.altKey) return null;
  switch (press.key) {
    case 'j':
    case 'J':
      return 'next';
    case 'k':
    case 'K':
      return 'previous';
    case 'p':
    case 'P':
      return 'play';
    case 'c':
    case 'C':
      return 'check';
    case '?':
      return 'help';
    case '/':
      return 'filter';
    case 'Escape':
      return 'close';
    default:
      return null;
  }
}
