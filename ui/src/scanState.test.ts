import { describe, expect, it } from 'vitest';
import {
  INITIAL_STORE,
  bannerText,
  nextScanState,
  scanCandidates,
  scanOf,
  shownStatus,
  storeReducer,
  type ScanAction,
  type StoreAction,
  type StoreState,
} from './scanState';
import { makeAsset, makeProject, makeScannable } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type Block, type ScanState } from './types';

const blocks: Block[] = [{ asset: 'clip.mp4', type: 'video', start: '00:00:10', duration: 3 }];
const running: ScanState = { ...INITIAL_SCAN_STATE, running: true };
const progressed: ScanState = { ...running, percent: 40, status: 'matching' };
const withResult: ScanState = { running: false, percent: 100, status: 'matching', blocks, error: null };
const withError: ScanState = { ...progressed, running: false, error: 'bad manifest' };

const ev = (payload: Record<string, unknown>): ScanAction => ({ kind: 'event', payload });

describe('nextScanState', () => {
  it.each<[string, ScanState, ScanAction, ScanState]>([
    ['start from anything', withError, { kind: 'start' }, running],
    ['start clears old blocks', withResult, { kind: 'start' }, running],
    [
      'progress takes percent and status',
      running,
      ev({ type: 'progress', percent: 40, status: 'matching' }),
      progressed,
    ],
    [
      'progress without status empties it',
      progressed,
      ev({ type: 'progress', percent: 50 }),
      { ...progressed, percent: 50, status: '' },
    ],
    ['result', progressed, ev({ type: 'result', data: blocks }), withResult],
    ['error', progressed, ev({ type: 'error', message: 'bad manifest' }), withError],
    [
      'error without message only stops',
      progressed,
      ev({ type: 'error' }),
      { ...progressed, running: false },
    ],
    ['log is ignored', progressed, ev({ type: 'log', level: 'warn', message: 'x' }), progressed],
    ['unknown type is ignored', progressed, ev({ type: 'phase' }), progressed],
    [
      'terminated with code 0 and nothing heard',
      running,
      { kind: 'terminated', code: 0 },
      { ...running, running: false, error: 'engine exited (code 0)' },
    ],
    [
      'terminated with null code',
      progressed,
      { kind: 'terminated', code: null },
      { ...progressed, running: false, error: 'engine exited (code unknown)' },
    ],
    [
      'terminated with no code',
      running,
      { kind: 'terminated', code: undefined },
      { ...running, running: false, error: 'engine exited (code unknown)' },
    ],
    ['terminated after a result keeps it', withResult, { kind: 'terminated', code: 1 }, withResult],
    ['terminated after an error keeps it', withError, { kind: 'terminated', code: 1 }, withError],
    [
      'terminated while running after a result only stops',
      { ...withResult, running: true },
      { kind: 'terminated', code: 3 },
      withResult,
    ],
    ['terminated when not running', INITIAL_SCAN_STATE, { kind: 'terminated', code: 2 }, INITIAL_SCAN_STATE],
    ['ended stops a run', progressed, { kind: 'ended' }, { ...progressed, running: false }],
    ['ended after the end changes nothing', withResult, { kind: 'ended' }, withResult],
  ])('%s', (_name, before, action, after) => {
    expect(nextScanState(before, action)).toEqual(after);
  });

  it('an error without message after a start leaves no error for terminated to add', () => {
    const s = [ev({ type: 'error' }), { kind: 'terminated', code: 1 } as ScanAction].reduce(
      nextScanState,
      running,
    );
    expect(s).toEqual({ ...running, running: false });
  });
});

function run(actions: StoreAction[], from: StoreState = INITIAL_STORE): StoreState {
  return actions.reduce(storeReducer, from);
}
const q = (active: string | null, remaining: string[] = [], done: string[] = [], total = 1): StoreAction => ({
  type: 'queue://state',
  payload: { active, done, remaining, total },
});
const scanEvent = (payload: unknown): StoreAction => ({ type: 'scan://event', payload });
const terminated = (payload: unknown): StoreAction => ({ type: 'scan://terminated', payload });

describe('storeReducer', () => {
  it('starts the session that becomes active', () => {
    const s = run([q(null, ['A', 'B'], [], 2), q('A', ['B'], [], 2)]);
    expect(scanOf(s, 'A').running).toBe(true);
    expect(scanOf(s, 'B')).toEqual(INITIAL_SCAN_STATE);
    expect(s.queue).toEqual({ active: 'A', done: [], remaining: ['B'], total: 2 });
  });

  it('starts on the very first snapshot when it names an active session', () => {
    expect(scanOf(run([q('A')]), 'A').running).toBe(true);
  });

  it('does not restart on a second snapshot with the same active', () => {
    const s = run([
      q('A'),
      scanEvent({ sessionId: 'A', type: 'progress', percent: 30, status: 's' }),
      q('A'),
    ]);
    expect(scanOf(s, 'A')).toEqual({ ...running, percent: 30, status: 's' });
  });

  it('restarts a session scanned again after a snapshot with another active', () => {
    const s = run([
      q('A'),
      scanEvent({ sessionId: 'A', type: 'result', data: blocks }),
      q('B'),
      scanEvent({ sessionId: 'B', type: 'error', message: 'no' }),
      q('A'),
    ]);
    expect(scanOf(s, 'A')).toEqual(running);
    expect(scanOf(s, 'B').error).toBe('no');
  });

  it('restarts after a snapshot with nothing active', () => {
    const s = run([q('A'), terminated({ sessionId: 'A', code: 0 }), q(null), q('A')]);
    expect(scanOf(s, 'A')).toEqual(running);
  });

  it('ends a run that the queue finished without any scan event', () => {
    // The manifest could not be written: active A, then A done, B active.
    const s = run([q('A', ['B'], [], 2), q(null, ['B'], ['A'], 2), q('B', [], ['A'], 2)]);
    expect(scanOf(s, 'A')).toEqual(INITIAL_SCAN_STATE);
    expect(scanOf(s, 'B').running).toBe(true);
  });

  it('ends the previous run when the next session becomes active directly', () => {
    const s = run([q('A', ['B'], [], 2), q('B', [], ['A'], 2)]);
    expect(scanOf(s, 'A').running).toBe(false);
    expect(scanOf(s, 'B').running).toBe(true);
  });

  it('keeps a running session that is still active after a cancel snapshot', () => {
    const s = run([q('A', ['B'], [], 2), q('A', [], [], 1)]);
    expect(scanOf(s, 'A').running).toBe(true);
  });

  it.each([
    ['a string', 'progress'],
    ['a number', 5],
    ['null', null],
    ['an array', [{ sessionId: 'A', type: 'error', message: 'x' }]],
    ['an object without sessionId', { type: 'error', message: 'x' }],
    ['a non-string sessionId', { sessionId: 7, type: 'error', message: 'x' }],
  ])('ignores a scan event that is %s', (_name, payload) => {
    const before = run([q('A')]);
    expect(storeReducer(before, scanEvent(payload))).toBe(before);
  });

  it('ignores a terminated payload without sessionId', () => {
    const before = run([q('A')]);
    expect(storeReducer(before, terminated({ code: 1 }))).toBe(before);
  });

  it('keeps blocks and errors across later snapshots until the next start', () => {
    const s = run([q('A'), scanEvent({ sessionId: 'A', type: 'result', data: blocks }), q(null, [], ['A'])]);
    expect(scanOf(s, 'A')).toEqual({ ...withResult, status: '' });
  });
});

describe('derived values', () => {
  const a = makeScannable({ projectId: 'a', name: 'Morning news' });
  const b = makeProject({ projectId: 'b', name: 'No broadcast', assets: [makeAsset()] });
  const c = makeScannable({ projectId: 'c', assets: [makeAsset({ status: 'pending' })] });
  const d = makeScannable({ projectId: 'd', status: 'done' });

  it.each([
    ['a', { active: 'a', remaining: ['a'], done: [], total: 1 }, 'scanning'],
    ['a', { active: 'x', remaining: ['a'], done: [], total: 2 }, 'queued'],
    ['d', { active: null, remaining: [], done: ['d'], total: 1 }, 'done'],
    ['b', { active: null, remaining: [], done: [], total: 0 }, 'idle'],
  ])('shown status of %s', (id, queue, shown) => {
    const s = [a, b, c, d].find((x) => x.projectId === id)!;
    expect(shownStatus(s, queue)).toBe(shown);
  });

  it('takes only selected, scannable sessions, in list order', () => {
    const ids = scanCandidates([a, b, c, d], new Set(['d', 'b', 'c', 'a'])).map((s) => s.projectId);
    expect(ids).toEqual(['a', 'd']);
  });

  it.each([
    [{ active: null, remaining: [], done: [], total: 0 }, null],
    [{ active: 'a', remaining: ['d'], done: ['x', 'y'], total: 4 }, 'scanning 3 of 4 \u00b7 "Morning news"'],
    [{ active: 'gone', remaining: [], done: [], total: 1 }, 'scanning 1 of 1 \u00b7 ""'],
  ])('banner for %j', (queue, text) => {
    expect(bannerText(queue, [a, b])).toBe(text);
  });
});
