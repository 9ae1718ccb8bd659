import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { resetRowIds, resultFingerprint } from './rows';
import { SessionResults } from './SessionResults';
import { installFakeBridge, makeAsset, makeProject, type FakeBridge } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type Block, type Project, type ResultRow, type ScanState } from './types';
import { cellDraftKey, pendingRowsKey } from './rowDrafts';
import { rowsResultKey, SAVE_DELAY_MS } from './useResultRows';

const blocks: Block[] = [
  { asset: 'harbour.jpg', type: 'photo', start: '00:00:10', duration: 3 },
  { asset: 'unknown.wav', type: 'audio', start: '1:02:03', duration: 0 },
];
const assets = [
  makeAsset({
    displayName: 'harbour.jpg',
    mediatype: 'photo',
    fotobron: 'ANP',
    rechthebbende: 'NOS',
  }),
];

function stored(id: string, fields: Partial<ResultRow> = {}): ResultRow {
  return {
    id,
    start: '00:00:05:00',
    end: '00:00:07:00',
    reference: 'ref',
    description: 'edited by hand',
    type: 'video',
    rightholder: 'holder',
    ...fields,
  };
}

let fake: FakeBridge;
const toasts: string[] = [];
const showToast = (m: string) => toasts.push(m);

function view(record: Project | null, scan: ScanState = INITIAL_SCAN_STATE) {
  const utils = render(<SessionResults sessionId="s-1" record={record} scan={scan} showToast={showToast} />);
  return {
    ...utils,
    update: (r: Project | null, s: ScanState = scan) =>
      utils.rerender(<SessionResults sessionId="s-1" record={r} scan={s} showToast={showToast} />),
  };
}

const descriptions = () =>
  screen.queryAllByLabelText('Description').map((e) => (e as HTMLInputElement).value);

beforeEach(() => {
  fake = installFakeBridge();
  toasts.length = 0;
  resetRowIds();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('rows when the view opens', () => {
  it('shows stored rows and sends nothing', () => {
    view(
      makeProject({
        assets,
        lastResult: blocks,
        resultRows: [stored('row-4')],
      }),
    );
    expect(descriptions()).toEqual(['edited by hand']);
    expect(fake.callsOf('set_result_rows')).toEqual([]);
  });

  it('shows a stored empty list as empty, even with a last result', () => {
    fake.platform.storage.set(rowsResultKey('s-1'), 'something else');
    view(makeProject({ assets, lastResult: [], resultRows: [] }));
    expect(screen.getByText('No matches yet. Run a scan to see results.')).toBeInTheDocument();
  });

  it('builds rows from the last result when none are stored, without sending them', () => {
    view(makeProject({ assets, lastResult: blocks, resultRows: null }));
    expect(descriptions()).toEqual(['harbour.jpg', 'unknown.wav']);
    expect(screen.getAllByLabelText('Reference').map((e) => (e as HTMLInputElement).value)).toEqual([
      'ANP',
      '',
    ]);
    expect(screen.getAllByLabelText('Start').map((e) => (e as HTMLInputElement).value)).toEqual([
      '00:00:10:00',
      '01:02:03:00',
    ]);
    expect(fake.callsOf('set_result_rows')).toEqual([]);
  });

  it('waits for the record, then keeps its rows when a later record arrives', () => {
    const first = makeProject({
      projectId: 's-1',
      assets,
      resultRows: [stored('row-1')],
    });
    const { update } = view(null);
    expect(screen.getByRole('heading', { name: 'Results (0)' })).toBeInTheDocument();
    update(first);
    update({ ...first, resultRows: [] });
    expect(descriptions()).toEqual(['edited by hand']);
  });
});

describe('a result that arrives while the view is shown', () => {
  it('replaces the rows at once and stores them', () => {
    const record = makeProject({ assets, resultRows: [stored('row-1')] });
    const running = { ...INITIAL_SCAN_STATE, running: true };
    const { update } = view(record, running);
    update(record, { ...INITIAL_SCAN_STATE, blocks, percent: 100 });
    expect(descriptions()).toEqual(['harbour.jpg', 'unknown.wav']);
    const sent = fake.callsOf('set_result_rows');
    expect(sent).toHaveLength(1);
    expect(sent[0]!.rows.map((r) => [r.id, r.start, r.end, r.reference, r.rightholder])).toEqual([
      ['row-2', '00:00:10:00', '00:00:13:00', 'ANP', 'NOS'],
      ['row-3', '01:02:03:00', '01:02:03:00', '', ''],
    ]);
  });

  it('stores an empty list for a result without blocks', () => {
    const record = makeProject({ assets, resultRows: [stored('row-1')] });
    const { update } = view(record, { ...INITIAL_SCAN_STATE, running: true });
    update(record, { ...INITIAL_SCAN_STATE, blocks: [], percent: 100 });
    expect(fake.callsOf('set_result_rows')).toEqual([{ sessionId: 's-1', rows: [] }]);
    expect(screen.getByText('No matches yet. Run a scan to see results.')).toBeInTheDocument();
  });
});

describe('saving', () => {
  function editDescription(index: number, text: string) {
    const input = screen.getAllByLabelText('Description')[index]!;
    fireEvent.focus(input);
    fireEvent.change(input, { target: { value: text } });
    fireEvent.blur(input);
  }

  it('sends the whole list 400 ms after the last change', () => {
    vi.useFakeTimers();
    view(makeProject({ resultRows: [stored('row-1'), stored('row-2')] }));
    editDescription(0, 'first');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS - 100));
    editDescription(1, 'second');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS - 1));
    expect(fake.callsOf('set_result_rows')).toEqual([]);
    act(() => vi.advanceTimersByTime(1));
    expect(fake.callsOf('set_result_rows')).toEqual([
      {
        sessionId: 's-1',
        rows: [stored('row-1', { description: 'first' }), stored('row-2', { description: 'second' })],
      },
    ]);
  });

  it('sends a pending save at once when the view closes, and nothing more later', () => {
    vi.useFakeTimers();
    const { unmount } = view(makeProject({ resultRows: [stored('row-1')] }));
    editDescription(0, 'closing');
    unmount();
    expect(fake.callsOf('set_result_rows')).toEqual([
      { sessionId: 's-1', rows: [stored('row-1', { description: 'closing' })] },
    ]);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS * 2));
    expect(fake.callsOf('set_result_rows')).toHaveLength(1);
  });

  it('sends the whole list again with the next change after a failed save', () => {
    vi.useFakeTimers();
    fake.fail('set_result_rows', 'disk full');
    view(makeProject({ resultRows: [stored('row-1'), stored('row-2')] }));
    editDescription(0, 'one');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    editDescription(1, 'two');
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS));
    const sent = fake.callsOf('set_result_rows');
    expect(sent).toHaveLength(2);
    expect(sent[1]!.rows.map((r) => r.description)).toEqual(['one', 'two']);
    expect(descriptions()).toEqual(['one', 'two']);
  });

  it.each(['pagehide', 'visibilitychange'] as const)('sends a pending save at once on %s', (event) => {
    vi.useFakeTimers();
    view(makeProject({ resultRows: [stored('row-1')] }));
    editDescription(0, 'leaving');
    const hidden = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    act(() => {
      if (event === 'pagehide') window.dispatchEvent(new Event('pagehide'));
      else document.dispatchEvent(new Event('visibilitychange'));
    });
    hidden.mockRestore();
    expect(fake.callsOf('set_result_rows')).toEqual([
      { sessionId: 's-1', rows: [stored('row-1', { description: 'leaving' })] },
    ]);
    act(() => vi.advanceTimersByTime(SAVE_DELAY_MS * 2));
    expect(fake.callsOf('set_result_rows')).toHaveLength(1);
  });

  it('keeps unsaved rows and the text of an open cell for the next opening, which stores them', async () => {
    // The page goes away before the save is answered and while a cell is open.
    fake.handle('set_result_rows', () => new Promise<never>(() => undefined));
    const record = makeProject({ resultRows: [stored('row-1'), stored('row-2')] });
    const first = view(record);
    editDescription(0, 'saved late');
    const open = screen.getAllByLabelText('Reference')[1]!;
    fireEvent.focus(open);
    fireEvent.input(open, { target: { value: '  typed ' } });
    expect(fake.platform.storage.get(pendingRowsKey('s-1'))).toContain('saved late');
    expect(JSON.parse(fake.platform.storage.get(cellDraftKey('s-1'))!)).toEqual({
      row: 'row-2',
      field: 'reference',
      text: '  typed ',
    });
    first.unmount();

    fake = installFakeBridge();
    fake.handle('set_result_rows', () => record);
    fake.platform.storage.set(
      pendingRowsKey('s-1'),
      JSON.stringify([stored('row-1', { description: 'saved late' }), stored('row-2')]),
    );
    fake.platform.storage.set(
      cellDraftKey('s-1'),
      JSON.stringify({ row: 'row-2', field: 'reference', text: '  typed ' }),
    );
    view(record);
    const want = [stored('row-1', { description: 'saved late' }), stored('row-2', { reference: 'typed' })];
    expect(descriptions()).toEqual(['saved late', 'edited by hand']);
    expect(fake.callsOf('set_result_rows')).toEqual([{ sessionId: 's-1', rows: want }]);
    expect(fake.platform.storage.has(cellDraftKey('s-1'))).toBe(false);
    await act(async () => undefined);
    expect(fake.platform.storage.has(pendingRowsKey('s-1'))).toBe(false);
  });

  it('leaving a cell drops its draft; a stored save drops the kept rows', async () => {
    fake.handle('set_result_rows', () => makeProject());
    view(makeProject({ resultRows: [stored('row-1')] }));
    const input = screen.getAllByLabelText('Description')[0]!;
    fireEvent.focus(input);
    fireEvent.input(input, { target: { value: 'x' } });
    expect(fake.platform.storage.has(cellDraftKey('s-1'))).toBe(true);
    fireEvent.blur(input);
    expect(fake.platform.storage.has(cellDraftKey('s-1'))).toBe(false);
    expect(fake.platform.storage.has(pendingRowsKey('s-1'))).toBe(true);
    await act(async () => new Promise((r) => setTimeout(r, SAVE_DELAY_MS + 50)));
    expect(fake.callsOf('set_result_rows')).toHaveLength(1);
    expect(fake.platform.storage.has(pendingRowsKey('s-1'))).toBe(false);
  });
});

describe('a newer result than the stored rows', () => {
  const record = makeProject({
    assets,
    lastResult: blocks,
    resultRows: [stored('row-1')],
  });
  // The stored rows were built from an earlier result than lastResult.
  const earlier: Block[] = [{ asset: 'old.mp4', type: 'video', start: '0:00:05', duration: 2 }];
  beforeEach(() => fake.platform.storage.set(rowsResultKey('s-1'), resultFingerprint(earlier)));

  it('is not offered from lastResult when nothing records what the rows came from', () => {
    // A fresh browser profile: the edited rows are taken to follow lastResult.
    fake.platform.storage.clear();
    const first = view(record);
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
    expect(descriptions()).toEqual(['edited by hand']);
    expect(fake.platform.storage.get(rowsResultKey('s-1'))).toBe(resultFingerprint(blocks));
    first.unmount();
    view(record);
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
  });

  it('is offered, and "Use new result" replaces the rows and stores them', () => {
    view(record);
    expect(screen.getByText(/A newer scan result is available\./)).toBeInTheDocument();
    expect(descriptions()).toEqual(['edited by hand']);
    fireEvent.click(screen.getByRole('button', { name: 'Use new result' }));
    expect(descriptions()).toEqual(['harbour.jpg', 'unknown.wav']);
    expect(fake.callsOf('set_result_rows')).toHaveLength(1);
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
  });

  it("is offered from the store's blocks before the record has them", () => {
    view({ ...record, lastResult: null }, { ...INITIAL_SCAN_STATE, blocks, percent: 100 });
    expect(screen.getByRole('button', { name: 'Use new result' })).toBeInTheDocument();
  });

  it('"Keep current rows" keeps them and stops offering that result', () => {
    const first = view(record);
    fireEvent.click(screen.getByRole('button', { name: 'Keep current rows' }));
    expect(descriptions()).toEqual(['edited by hand']);
    expect(fake.callsOf('set_result_rows')).toEqual([]);
    first.unmount();
    view(record);
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
  });

  it('is not offered for rows built from that result, edited or not', () => {
    const { update, unmount } = view(makeProject({ assets, resultRows: [stored('row-1')] }), {
      ...INITIAL_SCAN_STATE,
      running: true,
    });
    update(makeProject({ assets, resultRows: [stored('row-1')] }), {
      ...INITIAL_SCAN_STATE,
      blocks,
      percent: 100,
    });
    const rows = fake.callsOf('set_result_rows')[0]!.rows;
    unmount();
    view(
      makeProject({
        assets,
        lastResult: blocks,
        resultRows: rows.map((r) => ({ ...r, reference: 'edited' })),
      }),
      {
        ...INITIAL_SCAN_STATE,
        blocks,
        percent: 100,
      },
    );
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
  });

  it('is not offered when the stored rows already say what the result says', () => {
    const rebuilt = [
      stored('row-1', {
        start: '00:00:10:00',
        end: '00:00:13:00',
        description: 'harbour.jpg',
        type: 'photo',
      }),
      stored('row-2', {
        start: '01:02:03:00',
        end: '01:02:03:00',
        description: 'unknown.wav',
        type: 'audio',
      }),
    ];
    view(makeProject({ assets, lastResult: blocks, resultRows: rebuilt }));
    expect(screen.queryByText(/A newer scan result/)).toBeNull();
  });
});

describe('scan progress', () => {
  const scan = (fields: Partial<ScanState>): ScanState => ({
    ...INITIAL_SCAN_STATE,
    ...fields,
  });

  it.each<[string, Partial<ScanState>, string[], string[]]>([
    ['hidden before a first scan', {}, [], ['Elapsed']],
    [
      'failure only',
      { error: 'engine exited (code unknown)', percent: 40 },
      ['Scan failed: engine exited (code unknown)'],
      ['40%'],
    ],
    ['working with an empty status', { running: true }, ['Working...', '0%', 'Elapsed 0:00'], ['left']],
    [
      'the last status line',
      { running: true, percent: 12, status: 'Matching photos' },
      ['Matching photos', '12%'],
      [],
    ],
    ['done after a result', { percent: 100, blocks: [] }, ['Done', '100%'], ['left']],
  ])('%s', (_name, fields, present, absent) => {
    view(makeProject(), scan(fields));
    const text = document.body.textContent ?? '';
    for (const p of present) expect(text).toContain(p);
    for (const a of absent) expect(text).not.toContain(a);
  });

  it('counts elapsed time from the opening and estimates the rest', () => {
    vi.useFakeTimers();
    const { update } = view(makeProject(), scan({ running: true, percent: 10 }));
    act(() => vi.advanceTimersByTime(30_000));
    update(makeProject(), scan({ running: true, percent: 50 }));
    expect(document.body.textContent).toContain('Elapsed 0:30');
    expect(document.body.textContent).toContain('~0:30 left');
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '50');
    update(makeProject(), scan({ running: false, percent: 100, blocks: [] }));
    act(() => vi.advanceTimersByTime(5_000));
    expect(document.body.textContent).toContain('Elapsed 0:30');
    expect(document.body.textContent).not.toContain('left');
  });
});

describe('copy-out', () => {
  const rows = [
    stored('row-1', {
      start: '00:00:01:20',
      end: '00:00:03:00',
      description: 'say "hi"',
    }),
  ];

  it('copies the rows shifted by the start timecode and says so', async () => {
    view(makeProject({ resultRows: rows, startTimecode: '00:00:00:12' }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(fake.platform.clipboard).toEqual([
      '00:00:02:07\t00:00:03:12\t0:00:02\tref\t"say ""hi"""\tVideo\tholder\n',
    ]);
    expect(toasts).toEqual(['Copied to clipboard']);
  });

  it('shows nothing when the clipboard refuses', async () => {
    fake.platform.clipboardRefuses = true;
    view(makeProject({ resultRows: rows }));
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'Copy' })));
    expect(toasts).toEqual([]);
  });

  it('copies the playhead timecode from the playhead bar', async () => {
    view(
      makeProject({
        resultRows: rows,
        broadcast: { path: '/media/show.mp4', displayName: 'show.mp4' },
      }),
    );
    expect(screen.getByRole('timer', { name: 'Playhead timecode' })).toHaveTextContent('00:00:00:00');
    await act(async () => fireEvent.click(screen.getByTitle('Copy current timecode')));
    expect(fake.platform.clipboard).toEqual(['00:00:00:00']);
    expect(toasts).toEqual(['Copied timecode']);
  });
});

describe('player', () => {
  const withBroadcast = makeProject({
    resultRows: [stored('row-1', { start: '00:00:02:00', end: '00:00:04:00' })],
    broadcast: { path: '/media/show.mp4', displayName: 'show.mp4' },
  });

  function video(): HTMLVideoElement {
    const v = document.querySelector('video')!;
    v.play = vi.fn(() => Promise.resolve());
    v.pause = vi.fn();
    return v;
  }

  it('plays the broadcast through its asset URL', () => {
    view(withBroadcast);
    expect(document.querySelector('video')).toHaveAttribute('src', 'media:///media/show.mp4');
  });

  it('has no player, jump column or timeline without a broadcast', () => {
    view(makeProject({ resultRows: [stored('row-1')] }));
    expect(document.querySelector('video')).toBeNull();
    expect(screen.queryByRole('group', { name: /^Timeline/ })).toBeNull();
    expect(screen.queryByTitle('Jump to this timecode in the video')).toBeNull();
  });

  it('follows the player and highlights the row under the playhead', () => {
    view(withBroadcast);
    const v = video();
    v.currentTime = 2.5;
    fireEvent.timeUpdate(v);
    expect(screen.getByRole('timer', { name: 'Playhead timecode' })).toHaveTextContent('00:00:02:13');
    expect(screen.getAllByRole('row')[1]).toHaveClass('results__row--current');
  });

  it('jumps to a row and plays', () => {
    view(withBroadcast);
    const v = video();
    fireEvent.click(screen.getByTitle('Jump to this timecode in the video'));
    expect(v.currentTime).toBe(2);
    expect(v.play).toHaveBeenCalled();
  });

  it.each<[string, KeyboardEventInit, number]>([
    ['ArrowRight', {}, 12],
    ['ArrowLeft', {}, 8],
    ['ArrowLeft', { metaKey: true, altKey: true }, 0],
    ['ArrowRight', { ctrlKey: true }, 20],
    ['ArrowRight', { altKey: true }, 10.04],
  ])('%s %o on the window moves the player to %d s', (key, mods, expected) => {
    view(withBroadcast);
    const v = video();
    v.currentTime = 10;
    const e = new KeyboardEvent('keydown', {
      key,
      bubbles: true,
      cancelable: true,
      ...mods,
    });
    window.dispatchEvent(e);
    expect(v.currentTime).toBeCloseTo(expected);
    expect(e.defaultPrevented).toBe(true);
  });

  it('plays and pauses with ArrowUp and ArrowDown, but not from a text field', () => {
    view(withBroadcast);
    const v = video();
    fireEvent.keyDown(document.body, { key: 'ArrowUp' });
    expect(v.play).toHaveBeenCalledTimes(1);
    fireEvent.keyDown(document.body, { key: 'ArrowDown' });
    expect(v.pause).toHaveBeenCalledTimes(1);
    v.currentTime = 10;
    fireEvent.keyDown(screen.getByLabelText('Start'), { key: 'ArrowRight' });
    fireEvent.keyDown(screen.getByLabelText('Type'), { key: 'ArrowUp' });
    expect(v.currentTime).toBe(10);
    expect(v.play).toHaveBeenCalledTimes(1);
  });

  it('shows the timeline of the rows', () => {
    view(withBroadcast);
    expect(screen.getByRole('group', { name: 'Timeline of 1 rows' })).toBeInTheDocument();
  });
});
