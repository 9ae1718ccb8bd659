// The shared store every screen reads: the session list, the last queue
// snapshot and one ScanState per session, kept current by the backend events.

import {
  createContext,
  useCallback,
  useContext,
  useEffect,
  useMemo,
  useReducer,
  useRef,
  type ReactNode,
} from 'react';
import { invoke, listen, type Unlisten } from './bridge';
import { INITIAL_STORE, scanOf as scanOfState, storeReducer } from './scanState';
import type { Project, QueueSnapshot, ScanState } from './types';

export interface SessionsStore {
  readonly sessions: readonly Project[];
  readonly queue: QueueSnapshot;
  scanOf(id: string): ScanState;
  /** Calls list_sessions and replaces the list with the answer. */
  refresh(): Promise<void>;
}

const SessionsContext = createContext<SessionsStore | null>(null);

export function SessionsProvider({ children }: { children: ReactNode }) {
  const [state, dispatch] = useReducer(storeReducer, INITIAL_STORE);
  const alive = useRef(true);

  const refresh = useCallback(async () => {
    try {
      const sessions = await invoke('list_sessions', {});
      if (alive.current) dispatch({ type: 'sessions', sessions });
    } catch {
      // A failed refresh leaves the list as it was.
    }
  }, []);

  useEffect(() => {
    alive.current = true;
    void refresh();
    const subscriptions: Unlisten[] = [
      listen('scan://event', (payload) => dispatch({ type: 'scan://event', payload })),
      listen('scan://terminated', (payload) => dispatch({ type: 'scan://terminated', payload })),
      listen('queue://state', (payload) => {
        dispatch({ type: 'queue://state', payload });
        void refresh();
      }),
      listen('download://progress', () => void refresh()),
    ];
    return () => {
      alive.current = false;
      for (const unlisten of subscriptions) unlisten();
    };
  }, [refresh]);

  const scans = state.scans;
  const scanOf = useCallback((id: string) => scanOfState({ ...INITIAL_STORE, scans }, id), [scans]);

  const store = useMemo<SessionsStore>(
    () => ({ sessions: state.sessions, queue: state.queue, scanOf, refresh }),
    [state.sessions, state.queue, scanOf, refresh],
  );
  return <SessionsContext.Provider value={store}>{children}</SessionsContext.Provider>;
}

export function useSessions(): SessionsStore {
  const store = useContext(SessionsContext);
  if (!store) throw new Error('useSessions must be used within SessionsProvider');
  return store;
}
