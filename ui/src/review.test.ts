import { describe, expect, it } from 'vitest';
import {
  checkedSummary,
  INITIAL_REVIEW,
  keyToReviewAction,
  reviewReducer,
  setRowChecked,
  shownRows,
  withChecked,
  type ReviewState,
  type RowView,
} from './review';
import type { ResultRow } from './types';

const row = (id: string, start: string, type: string, description: string, extra: Partial<ResultRow> = {}) =>
  ({
    id,
    start,
    end: '00:00:59:00',
    reference: '',
    description,
    type,
    rightholder: '',
    ...extra,
  }) as ResultRow;

const ROWS: readonly ResultRow[] = [
  row('a', '00:00:30:00', 'audio', 'Choir', { rightholder: 'NOS' }),
  row('b', '00:00:10:00', 'video', 'harbour', { checked: true }),
  row('c', '00:00:10:00', 'photo', 'Zebra'),
  row('d', '00:00:05:00', 'other', 'Harbour 2', { reference: 'ANP / Kees' }),
];

const ids = (rows: readonly ResultRow[]) => rows.map((r) => r.id);
const view = (v: Partial<RowView>): RowView => ({ ...INITIAL_REVIEW.view, ...v });

describe('shownRows', () => {
  it('leaves the list itself alone when the view changes nothing', () => {
    expect(shownRows(ROWS, INITIAL_REVIEW.view)).toBe(ROWS);
  });

  it.each([
    // Ties keep list order: b before c at 10 s.
    [{ sort: 'start' }, ['d', 'b', 'c', 'a']],
    // Video, Foto, Audio, then unknown types; start within a type.
    [{ sort: 'type' }, ['b', 'c', 'a', 'd']],
    // Names without regard to case, numbers by value.
    [{ sort: 'asset' }, ['a', 'b', 'd', 'c']],
    [{ uncheckedOnly: true }, ['a', 'c', 'd']],
    [{ query: 'HARBOUR' }, ['b', 'd']],
    [{ query: '  harbour   kees ' }, ['d']],
    [{ query: 'nos' }, ['a']],
    [{ query: 'foto' }, ['c']],
    [{ query: '00:00:30' }, ['a']],
    [{ query: 'nothing like it' }, []],
    [{ query: 'harbour', uncheckedOnly: true, sort: 'start' }, ['d']],
  ] as const)('%j shows %j', (v, expected) => {
    expect(ids(shownRows(ROWS, view(v)))).toEqual(expected);
  });

  it('filters on the times as shown', () => {
    const shifted = (t: string) => t.replace(/^00/, '10');
    expect(ids(shownRows(ROWS, view({ query: '10:00:05' }), shifted))).toEqual(['d']);
    expect(ids(shownRows(ROWS, view({ query: '00:00:05' }), shifted))).toEqual([]);
  });
});

describe('reviewReducer', () => {
  const shown = ['a', 'b', 'c'];
  const at = (id: string | null): ReviewState => ({ ...INITIAL_REVIEW, selectedId: id });

  it.each([
    [null, 1, 'a'],
    [null, -1, 'c'],
    ['a', 1, 'b'],
    ['c', 1, 'c'],
    ['a', -1, 'a'],
    ['b', -1, 'a'],
    // A selected row that the filter hides: the move starts afresh.
    ['z', 1, 'a'],
  ] as const)('from %s a move by %d selects %s', (from, step, to) => {
    expect(reviewReducer(at(from), { kind: 'move', step, shown }).selectedId).toBe(to);
  });

  it('keeps the selection when nothing is shown', () => {
    expect(reviewReducer(at('a'), { kind: 'move', step: 1, shown: [] }).selectedId).toBe('a');
  });

  it.each([
    ['b', 'b', 'c'],
    ['c', 'c', 'b'],
    ['a', 'b', 'a'],
  ] as const)('selected %s, %s hidden: %s selected', (selected, hidden, next) => {
    expect(reviewReducer(at(selected), { kind: 'hidden', id: hidden, shown }).selectedId).toBe(next);
  });

  it('selects nothing when the last shown row is hidden', () => {
    expect(reviewReducer(at('a'), { kind: 'hidden', id: 'a', shown: ['a'] }).selectedId).toBeNull();
  });

  it('returns the same state for actions that change nothing', () => {
    const s = at('a');
    expect(reviewReducer(s, { kind: 'select', id: 'a' })).toBe(s);
    expect(reviewReducer(s, { kind: 'sort', sort: 'list' })).toBe(s);
    expect(reviewReducer(s, { kind: 'query', query: '' })).toBe(s);
    expect(reviewReducer(s, { kind: 'uncheckedOnly', on: false })).toBe(s);
    expect(reviewReducer(s, { kind: 'help', open: false })).toBe(s);
  });

  it('changes the view and the help', () => {
    let s = reviewReducer(INITIAL_REVIEW, { kind: 'sort', sort: 'asset' });
    s = reviewReducer(s, { kind: 'query', query: 'x' });
    s = reviewReducer(s, { kind: 'uncheckedOnly', on: true });
    s = reviewReducer(s, { kind: 'help', open: true });
    expect(s).toEqual({
      view: { sort: 'asset', query: 'x', uncheckedOnly: true },
      selectedId: null,
      helpOpen: true,
    });
  });
});

describe('checked rows', () => {
  it('an unchecked row carries no checked field', () => {
    const checked = withChecked(ROWS[0]!, true);
    expect(checked.checked).toBe(true);
    const unchecked = withChecked(checked, false);
    expect('checked' in unchecked).toBe(false);
    expect(JSON.stringify(unchecked)).toBe(JSON.stringify(ROWS[0]));
    expect(withChecked(ROWS[0]!, false)).toBe(ROWS[0]);
  });

  it('marks one row of a list', () => {
    const next = setRowChecked(ROWS, 'c', true);
    expect(next.map((r) => r.checked === true)).toEqual([false, true, true, false]);
    expect(next[0]).toBe(ROWS[0]);
  });

  it.each([
    [null, null],
    [[], null],
    [ROWS, '1/4 checked'],
    [setRowChecked(ROWS, 'b', false), '0/4 checked'],
  ] as const)('summary of %j is %s', (rows, text) => {
    expect(checkedSummary(rows)).toBe(text);
  });
});

describe('keyToReviewAction', () => {
  const press = (
    key: string,
    mods: Partial<{ altKey: boolean; ctrlKey: boolean; metaKey: boolean }> = {},
  ) => ({
    key,
    altKey: false,
    ctrlKey: false,
    metaKey: false,
    ...mods,
  });
  it.each([
    ['j', 'next'],
    ['J', 'next'],
    ['k', 'previous'],
    ['p', 'play'],
    ['c', 'check'],
    ['?', 'help'],
    ['/', 'filter'],
    ['Escape', 'close'],
    ['x', null],
    ['ArrowDown', null],
    [' ', null],
  ] as const)('%j is %s', (key, action) => {
    expect(keyToReviewAction(press(key))).toBe(action);
  });

  it('leaves keys with Ctrl, Cmd or Alt to the browser and the player', () => {
    expect(keyToReviewAction(press('c', { ctrlKey: true }))).toBeNull();
    expect(keyToReviewAction(press('j', { metaKey: true }))).toBeNull();
    expect(keyToReviewAction(press('p', { altKey: true }))).toBeNull();
  });
});
