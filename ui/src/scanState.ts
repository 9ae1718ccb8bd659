// The interface's picture of the scans, as pure update functions: one
// ScanState per session, moved by the scan events, and the store state that
// also holds the session list and the last queue snapshot.

import {
  EMPTY_QUEUE,
  INITIAL_SCAN_STATE,
  type Block,
  type Project,
  type QueueSnapshot,
  type ScanState,
} from './types';

export type ScanAction =
  | { readonly kind: 'start' }
  | { readonly kind: 'event'; readonly payload: Readonly<Record<string, unknown>> }
  | { readonly kind: 'terminated'; readonly code: unknown }
  /** The queue no longer holds the session: its run is over, whatever was heard of it. */
  | { readonly kind: 'ended' };

export function nextScanState(state: ScanState, action: ScanAction): ScanState {
  switch (action.kind) {
    case 'start':
      return { ...INITIAL_SCAN_STATE, running: true };
    case 'event': {
      const p = action.payload;
      switch (p.type) {
        case 'progress':
          return {
            ...state,
            percent: typeof p.percent === 'number' ? p.percent : state.percent,
            status: typeof p.status === 'string' ? p.status : '',
          };
        case 'result':
          return {
            ...state,
            blocks: Array.isArray(p.data) ? (p.data as readonly Block[]) : null,
            percent: 100,
            running: false,
          };
        case 'error':
          return {
            ...state,
            error: typeof p.message === 'string' ? p.message : state.error,
            running: false,
          };
        default:
          return state;
      }
    }
    case 'terminated': {
      if (state.running && state.blocks === null && state.error === null) {
        const code = typeof action.code === 'number' ? String(action.code) : 'unknown';
        return { ...state, running: false, error: `engine exited (code ${code})` };
      }
      return state.running ? { ...state, running: false } : state;
    }
    case 'ended':
      return state.running ? { ...state, running: false } : state;
  }
}

export interface StoreState {
  readonly sessions: readonly Project[];
  readonly queue: QueueSnapshot;
  /** `active` of the last snapshot; undefined before the first. */
  readonly lastActive: string | null | undefined;
  readonly scans: Readonly<Record<string, ScanState>>;
}

export const INITIAL_STORE: StoreState = {
  sessions: [],
  queue: EMPTY_QUEUE,
  lastActive: undefined,
  scans: {},
};

export type StoreAction =
  | { readonly type: 'sessions'; readonly sessions: readonly Project[] }
  | { readonly type: 'scan://event'; readonly payload: unknown }
  | { readonly type: 'scan://terminated'; readonly payload: unknown }
  | { readonly type: 'queue://state'; readonly payload: unknown };

export function scanOf(state: StoreState, id: string): ScanState {
  return state.scans[id] ?? INITIAL_SCAN_STATE;
}

function isRecord(v: unknown): v is Readonly<Record<string, unknown>> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function applyScan(state: StoreState, id: string, action: ScanAction): StoreState {
  const before = scanOf(state, id);
  const after = nextScanState(before, action);
  if (after === before && id in state.scans) return state;
  return { ...state, scans: { ...state.scans, [id]: after } };
}

function stringList(v: unknown): readonly string[] {
  return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
}

export function readSnapshot(payload: unknown): QueueSnapshot {
  if (!isRecord(payload)) return EMPTY_QUEUE;
  return {
    active: typeof payload.active === 'string' ? payload.active : null,
    done: stringList(payload.done),
    remaining: stringList(payload.remaining),
    total: typeof payload.total === 'number' ? payload.total : 0,
  };
}

export function storeReducer(state: StoreState, action: StoreAction): StoreState {
  switch (action.type) {
    case 'sessions':
      return { ...state, sessions: action.sessions };
    case 'scan://event': {
      const p = action.payload;
      if (!isRecord(p) || typeof p.sessionId !== 'string') return state;
      return applyScan(state, p.sessionId, { kind: 'event', payload: p });
    }
    case 'scan://terminated': {
      const p = action.payload;
      if (!isRecord(p) || typeof p.sessionId !== 'string') return state;
      return applyScan(state, p.sessionId, { kind: 'terminated', code: p.code });
    }
    case 'queue://state': {
      const queue = readSnapshot(action.payload);
      let next: StoreState = { ...state, queue };
      // A run can end without a single scan event (its manifest could not be
      // written, or the scanner could not be started): once the queue shows a
      // running session neither active nor waiting, its run is over.
      for (const [id, scan] of Object.entries(state.scans)) {
        if (scan.running && id !== queue.active && !queue.remaining.includes(id)) {
          next = applyScan(next, id, { kind: 'ended' });
        }
      }
      if (queue.active !== null && queue.active !== state.lastActive) {
        next = applyScan(next, queue.active, { kind: 'start' });
      }
      return { ...next, lastActive: queue.active };
    }
  }
}

/** Shown status of a session in the overview. */
export function shownStatus(session: Project, queue: QueueSnapshot): string {
  if (session.projectId === queue.active) return 'scanning';
  if (queue.remaining.includes(session.projectId)) return 'queued';
  return session.status;
}

/** A session can be scanned when it has a broadcast and a ready asset. */
export function isScannable(session: Project): boolean {
  return session.broadcast != null && session.assets.some((a) => a.status === 'ready');
}

/** Selected, scannable sessions, in list order. */
export function scanCandidates(
  sessions: readonly Project[],
  selected: ReadonlySet<string>,
): readonly Project[] {
  return sessions.filter((s) => selected.has(s.projectId) && isScannable(s));
}

/** The queue banner's text; null when nothing is active. */
export function bannerText(queue: QueueSnapshot, sessions: readonly Project[]): string | null {
  if (queue.active === null) return null;
  const name = sessions.find((s) => s.projectId === queue.active)?.name ?? '';
  return `scanning ${queue.done.length + 1} of ${queue.total} \u00b7 "${name}"`;
}
