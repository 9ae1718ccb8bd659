// The root: the session overview or the view of one session.

import { useCallback, useState } from 'react';
import { invoke } from './bridge';
import { NewSessionDialog } from './NewSessionDialog';
import { SessionOverview } from './SessionOverview';
import { SessionView } from './SessionView';
import { useSessions } from './SessionsProvider';
import type { Screen } from './types';

export function App() {
  const { refresh, scanOf } = useSessions();
  const [screen, setScreen] = useState<Screen>({ kind: 'overview' });
  const [adding, setAdding] = useState(false);

  const open = useCallback((sessionId: string) => setScreen({ kind: 'editor', sessionId }), []);

  const scan = useCallback(async (ids: readonly string[]) => {
    try {
      await invoke('enqueue_scan', { ids });
    } catch {
      // The queue stays as it was; nothing is shown.
    }
  }, []);

  const cancel = useCallback(async () => {
    try {
      await invoke('cancel_queue', {});
    } catch {
      /* nothing is shown */
    }
  }, []);

  const reset = useCallback(
    async (id: string) => {
      try {
        await invoke('reset_session', { id });
      } catch {
        return;
      }
      await refresh();
    },
    [refresh],
  );

  const remove = useCallback(
    async (id: string) => {
      try {
        await invoke('delete_session', { id });
      } catch {
        return;
      }
      await refresh();
    },
    [refresh],
  );

  const create = useCallback(
    async (name: string) => {
      setAdding(false);
      let id: string;
      try {
        id = (await invoke('create_session', { name })).projectId;
      } catch {
        return;
      }
      await refresh();
      open(id);
    },
    [refresh, open],
  );

  const back = useCallback(() => {
    void refresh();
    setScreen({ kind: 'overview' });
  }, [refresh]);

  if (screen.kind === 'editor') {
    return (
      <SessionView
        key={screen.sessionId}
        sessionId={screen.sessionId}
        scan={scanOf(screen.sessionId)}
        onBack={back}
        onScan={() => void scan([screen.sessionId])}
      />
    );
  }
  return (
    <>
      <SessionOverview
        onOpen={open}
        onAdd={() => setAdding(true)}
        onReset={reset}
        onDelete={remove}
        onScan={scan}
        onCancel={cancel}
      />
      {adding && <NewSessionDialog onCancel={() => setAdding(false)} onCreate={create} />}
    </>
  );
}
