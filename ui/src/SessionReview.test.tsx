// The review of the rows in the results view: review keys, checked marks,
// filter and sort, the programme timecode, the keys help and the layout.
import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SessionResults } from './SessionResults';
import { SessionView } from './SessionView';
import { PROGRAMME_TIMECODE_KEY, REVIEW_LAYOUT_KEY } from './settings';
import { installFakeBridge, makeProject, type FakeBridge } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type Project, type ResultRow } from './types';
import { SAVE_DELAY_MS } from './useResultRows';

const row = (id: string, start: string, description: string, fields: Partial<ResultRow> = {}): ResultRow => ({
  id,
  start,
  end: start.replace(/:(\d\d):00$/, (_m, s: string) => `:${String(Number(s) + 2).padStart(2, '0')}:00`),
  reference: '',
  description,
  type: 'video',
  rightholder: '',
  ...fields,
});

const ROWS: readonly ResultRow[] = [
  row('row-1', '00:00:20:00', 'Harbour'),
  row('row-2', '00:00:05:00', 'Choir', { type: 'audio' }),
  row('row-3', '00:00:10:00', 'Stadium', { checked: true }),
  row('row-4', '00:00:30:00', 'Bridge', { type: 'photo' }),
];

const withBroadcast = (fields: Partial<Project> = {}) =>
  makeProject({
    projectId: 's-1',
    resultRows: ROWS,
    broadcast: { path: '/media/show.mp4', displayName: 'show.mp4' },
    startTimecode: '10:00:00:00',
    ...fields,
  });

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
});
afterEach(() => {
  vi.useRealTimers();
});

function view(record: Project = withBroadcast()) {
  render(
    <SessionResults sessionId="s-1" record={record} scan={INITIAL_SCAN_STATE} showToast={() => undefined} />,
  );
  const v = document.querySelector('video');
  if (v) {
    v.play = vi.fn(() => Promise.resolve());
    v.pause = vi.fn();
  }
  return v;
}

const key = (k: string, target: Element | Window = window) => {
  const e = new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true });
  act(() => {
    target.dispatchEvent(e);
  });
  return e;
};
const values = (label: string) =>
  within(screen.getByRole('region', { name: 'Results' }))
    .queryAllByLabelText(label, { exact: true })
    .map((e) => (e as HTMLInputElement).value);
const selected = () =>
  screen
    .getAllByRole('row')
    .filter((r) => r.getAttribute('aria-selected') === 'true')
    .map((r) => within(r).getByLabelText('Description') as HTMLInputElement)
    .map((e) => e.value);
const checkedBoxes = () =>
  screen.getAllByRole('checkbox', { name: 'Checked' }).map((c) => (c as HTMLInputElement).checked);
const lastSaved = () => fake.callsOf('set_result_rows').at(-1)?.rows;

describe('review keys', () => {
  it('move through the rows, putting the player at each start, and play a row', () => {
    const v = view()!;
    expect(selected()).toEqual([]);
    expect(key('j').defaultPrevented).toBe(true);
    expect(selected()).toEqual(['Harbour']);
    expect(v.currentTime).toBe(20);
    key('j');
    key('j');
    expect(selected()).toEqual(['Stadium']);
    expect(v.currentTime).toBe(10);
    key('k');
    expect(selected()).toEqual(['Choir']);
    v.currentTime = 7;
    key('p');
    expect(v.currentTime).toBe(5);
    expect(v.play).toHaveBeenCalledTimes(1);
    expect(v.pause).not.toHaveBeenCalled();
  });

  it('mark the selected row checked and not checked, saved like any change', () => {
    vi.useFakeTimers();
    view();
    key('j');
    key('c');
    expect(checkedBoxes()).toEqual([true, false, true, false]);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    expect(lastSaved()?.[0]).toEqual({ ...ROWS[0], checked: true });
    key('c');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    // Not checked is no field at all.
    expect(lastSaved()?.[0]).toEqual(ROWS[0]);
    expect('checked' in lastSaved()![0]!).toBe(false);
    expect(lastSaved()?.[2]).toEqual(ROWS[2]);
  });

  it('do nothing while typing in a cell, and nothing without a selected row', () => {
    const v = view()!;
    key('c');
    key('p');
    expect(checkedBoxes()).toEqual([false, false, true, false]);
    expect(v.play).not.toHaveBeenCalled();
    const cell = screen.getAllByLabelText('Description')[1]!;
    expect(key('j', cell).defaultPrevented).toBe(false);
    expect(selected()).toEqual([]);
  });

  it('a click in a row selects it', () => {
    view();
    fireEvent.click(screen.getAllByRole('row')[2]!.querySelector('.results__duration')!);
    expect(selected()).toEqual(['Choir']);
    key('j');
    expect(selected()).toEqual(['Stadium']);
  });

  it('work without a broadcast, except playing', () => {
    view(withBroadcast({ broadcast: null }));
    key('j');
    key('c');
    key('p');
    expect(checkedBoxes()).toEqual([true, false, true, false]);
  });

  it('"?" opens the help with the keys, Escape and "✕" close it', () => {
    view();
    key('?');
    const help = screen.getByRole('dialog', { name: 'Keyboard shortcuts' });
    expect(help).toHaveTextContent('Next row');
    expect(help).toHaveTextContent('Mark the row checked');
    expect(help).toHaveTextContent('Alt + ← / →');
    key('Escape');
    expect(screen.queryByRole('dialog')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Keyboard shortcuts' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close keyboard shortcuts' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('filter and sort', () => {
  it('"Unchecked only" hides checked rows; checking the selected row selects the next', () => {
    view();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Unchecked only' }));
    expect(values('Description')).toEqual(['Harbour', 'Choir', 'Bridge']);
    expect(screen.getByText('3 of 4 shown')).toBeInTheDocument();
    key('j');
    key('j');
    key('c');
    expect(values('Description')).toEqual(['Harbour', 'Bridge']);
    expect(selected()).toEqual(['Bridge']);
    key('c');
    expect(values('Description')).toEqual(['Harbour']);
    expect(selected()).toEqual(['Harbour']);
    // The heading counts every row.
    expect(screen.getByRole('heading', { name: 'Results (4)' })).toBeInTheDocument();
  });

  it('sorts by start, type and asset, and back to the list order', () => {
    view();
    const sort = screen.getByRole('combobox', { name: 'Sort rows' });
    fireEvent.change(sort, { target: { value: 'start' } });
    expect(values('Description')).toEqual(['Choir', 'Stadium', 'Harbour', 'Bridge']);
    fireEvent.change(sort, { target: { value: 'type' } });
    expect(values('Description')).toEqual(['Stadium', 'Harbour', 'Bridge', 'Choir']);
    fireEvent.change(sort, { target: { value: 'asset' } });
    expect(values('Description')).toEqual(['Bridge', 'Choir', 'Harbour', 'Stadium']);
    // Moves follow the order shown.
    key('j');
    key('j');
    expect(selected()).toEqual(['Choir']);
    fireEvent.change(sort, { target: { value: 'list' } });
    expect(values('Description')).toEqual(['Harbour', 'Choir', 'Stadium', 'Bridge']);
  });

  it('"/" goes to the text filter; an edit in a filtered view keeps the other rows', () => {
    vi.useFakeTimers();
    view();
    const filter = screen.getByRole('searchbox', { name: 'Filter rows' });
    expect(key('/').defaultPrevented).toBe(true);
    expect(document.activeElement).toBe(filter);
    fireEvent.change(filter, { target: { value: 'har' } });
    expect(values('Description')).toEqual(['Harbour']);
    const cell = screen.getByLabelText('Description');
    fireEvent.focus(cell);
    fireEvent.change(cell, { target: { value: 'Harbour wide' } });
    fireEvent.blur(cell);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    expect(lastSaved()?.map((r) => r.description)).toEqual(['Harbour wide', 'Choir', 'Stadium', 'Bridge']);
  });
});

describe('programme timecode', () => {
  const setting = () => screen.getByRole('checkbox', { name: 'Programme timecode' });

  it('shows and edits the times with the start timecode applied, and is remembered', () => {
    vi.useFakeTimers();
    const v = view()!;
    expect(values('Start')[0]).toBe('00:00:20:00');
    fireEvent.click(setting());
    expect(fake.platform.storage.get(PROGRAMME_TIMECODE_KEY)).toBe('1');
    expect(values('Start')).toEqual(['10:00:20:00', '10:00:05:00', '10:00:10:00', '10:00:30:00']);
    expect(values('End')[0]).toBe('10:00:22:00');
    v.currentTime = 2.5;
    fireEvent.timeUpdate(v);
    expect(screen.getByRole('timer', { name: 'Playhead timecode' })).toHaveTextContent('10:00:02:13');

    // Typed in programme time, stored relative to the file.
    const start = screen.getAllByLabelText('Start')[0]!;
    fireEvent.focus(start);
    fireEvent.change(start, { target: { value: '10:00:21:05' } });
    fireEvent.blur(start);
    expect(values('Start')[0]).toBe('10:00:21:05');
    // A time before the programme's start is refused.
    fireEvent.focus(start);
    fireEvent.change(start, { target: { value: '09:59:00:00' } });
    fireEvent.blur(start);
    expect(values('Start')[0]).toBe('10:00:21:05');
    // "◴" takes the playhead, file-relative.
    fireEvent.click(screen.getAllByTitle('Set to current playhead timecode')[1]!);
    expect(values('End')[0]).toBe('10:00:02:13');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    expect(lastSaved()?.[0]).toMatchObject({ start: '00:00:21:05', end: '00:00:02:13' });

    fireEvent.click(setting());
    expect(fake.platform.storage.has(PROGRAMME_TIMECODE_KEY)).toBe(false);
    expect(values('Start')[0]).toBe('00:00:21:05');
  });

  it('is on when remembered, and the filter finds the times shown', () => {
    fake.platform.storage.set(PROGRAMME_TIMECODE_KEY, '1');
    view();
    expect(setting()).toBeChecked();
    fireEvent.change(screen.getByRole('searchbox', { name: 'Filter rows' }), {
      target: { value: '10:00:05' },
    });
    expect(values('Description')).toEqual(['Choir']);
  });
});

describe('review layout', () => {
  async function open(session: Project) {
    fake = installFakeBridge({ sessions: [session] });
    const props = { sessionId: session.projectId, onBack: vi.fn(), onScan: vi.fn() };
    const utils = render(<SessionView {...props} scan={INITIAL_SCAN_STATE} />);
    await screen.findByRole('heading', { name: 'Results (4)' });
    return utils;
  }

  it('folds the setup away, can unfold it, and is remembered', async () => {
    const session = withBroadcast({ name: 'News' });
    const first = await open(session);
    const root = first.container.querySelector('.session-view')!;
    expect(root).not.toHaveClass('session-view--review');
    expect(screen.queryByRole('button', { name: 'Show setup' })).toBeNull();
    fireEvent.click(screen.getByRole('checkbox', { name: 'Review layout' }));
    expect(fake.platform.storage.get(REVIEW_LAYOUT_KEY)).toBe('1');
    expect(root).toHaveClass('session-view--review', 'session-view--folded');
    fireEvent.click(screen.getByRole('button', { name: 'Show setup' }));
    expect(root).not.toHaveClass('session-view--folded');
    expect(screen.getByRole('button', { name: 'Hide setup' })).toHaveAttribute('aria-expanded', 'true');
    first.unmount();

    const storage = new Map(fake.platform.storage);
    fake = installFakeBridge({ sessions: [session] });
    for (const [k, v] of storage) fake.platform.storage.set(k, v);
    const props = { sessionId: session.projectId, onBack: vi.fn(), onScan: vi.fn() };
    const again = render(<SessionView {...props} scan={INITIAL_SCAN_STATE} />);
    await screen.findByRole('heading', { name: 'Results (4)' });
    expect(again.container.querySelector('.session-view')).toHaveClass('session-view--folded');
    fireEvent.click(screen.getByRole('checkbox', { name: 'Review layout' }));
    expect(fake.platform.storage.has(REVIEW_LAYOUT_KEY)).toBe(false);
    expect(again.container.querySelector('.session-view')).not.toHaveClass('session-view--review');
  });
});
