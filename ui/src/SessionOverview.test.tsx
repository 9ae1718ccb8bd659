import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it } from 'vitest';
import { App } from './App';
import { SessionsProvider, useSessions } from './SessionsProvider';
import { deferred, installFakeBridge, makeAsset, makeProject, makeScannable } from './testing/fakeBridge';
import type { Project, QueueSnapshot } from './types';

function renderApp(sessions: Project[]) {
  const fake = installFakeBridge({ sessions });
  render(
    <SessionsProvider>
      <App />
    </SessionsProvider>,
  );
  return { fake, user: userEvent.setup() };
}

const snapshot = (s: Partial<QueueSnapshot>): QueueSnapshot => ({
  active: null,
  done: [],
  remaining: [],
  total: 0,
  ...s,
});

describe('SessionOverview', () => {
  it('says how to start when there are no sessions', async () => {
    const { fake } = renderApp([]);
    expect(await screen.findByText('No sessions yet. Click "Add session" to start.')).toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Tessavane' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Scan (0)' })).toBeDisabled();
    expect(fake.callsOf('list_sessions')).toHaveLength(1);
    for (const e of ['scan://event', 'scan://terminated', 'queue://state', 'download://progress'] as const) {
      expect(fake.listenerCount(e)).toBe(1);
    }
  });

  it('marks a session whose last scan skipped assets', async () => {
    renderApp([
      makeProject({
        projectId: 'a',
        name: 'Short report',
        status: 'done',
        skipped: [
          { id: '1', asset: 'gone.mp4', reason: 'No such file or directory' },
          { id: '2', asset: 'still.png', reason: 'too plain to be recognised' },
        ],
      }),
      makeProject({ projectId: 'b', name: 'Complete', status: 'done' }),
    ]);
    const mark = await screen.findByText('⚠ 2 skipped');
    expect(mark).toHaveAttribute(
      'title',
      'Not scanned:\ngone.mp4: No such file or directory\nstill.png: too plain to be recognised',
    );
    expect(screen.getAllByText(/skipped/)).toHaveLength(1);
  });

  it('shows "Untitled" for an empty name but quotes the empty name in its questions', async () => {
    const { fake, user } = renderApp([makeProject({ projectId: 'u', name: '' })]);
    expect(await screen.findByText('Untitled')).toBeInTheDocument();
    fake.platform.confirmAnswers.push(false, false);
    await user.click(screen.getByRole('button', { name: 'reset' }));
    await user.click(screen.getByRole('button', { name: 'delete' }));
    expect(fake.platform.questions).toEqual([
      'Reset ""? This clears its results.',
      'Delete ""? This cannot be undone.',
    ]);
    expect(fake.callsOf('reset_session')).toEqual([]);
    expect(fake.callsOf('delete_session')).toEqual([]);
  });

  it('resets and deletes after OK, then refreshes the list', async () => {
    const news = makeScannable({ projectId: 'n', name: 'News', status: 'done', resultRows: [] });
    const sport = makeProject({ projectId: 's', name: 'Sport' });
    const { fake, user } = renderApp([news, sport]);
    await screen.findByText('News');

    await user.click(screen.getByRole('button', { name: 'reset News' }));
    expect(fake.platform.questions.at(-1)).toBe('Reset "News"? This clears its results.');
    expect(fake.callsOf('reset_session')).toEqual([{ id: 'n' }]);
    await waitFor(() => expect(fake.callsOf('list_sessions')).toHaveLength(2));
    const row = screen.getByText('News').closest('li')!;
    await waitFor(() => expect(within(row).getByText('idle')).toBeInTheDocument());

    await user.click(screen.getByRole('button', { name: 'delete Sport' }));
    expect(fake.platform.questions.at(-1)).toBe('Delete "Sport"? This cannot be undone.');
    expect(fake.callsOf('delete_session')).toEqual([{ id: 's' }]);
    await waitFor(() => expect(screen.queryByText('Sport')).not.toBeInTheDocument());
  });

  it('leaves the list as it was when a delete fails', async () => {
    const { fake, user } = renderApp([makeProject({ projectId: 's', name: 'Sport' })]);
    await screen.findByText('Sport');
    fake.fail('delete_session', 'cannot delete a session while it is scanning');
    await user.click(screen.getByRole('button', { name: 'delete Sport' }));
    await waitFor(() => expect(fake.callsOf('delete_session')).toHaveLength(1));
    expect(screen.getByText('Sport')).toBeInTheDocument();
    expect(fake.callsOf('list_sessions')).toHaveLength(1);
  });

  it('shows each status in its colour, the result count and the scanning percentage', async () => {
    const sessions = [
      makeScannable({ projectId: 'a', name: 'A', status: 'done', resultRows: null }),
      makeScannable({ projectId: 'b', name: 'B', status: 'done' }),
      makeScannable({ projectId: 'c', name: 'C', status: 'error' }),
      makeScannable({ projectId: 'd', name: 'D' }),
    ];
    const { fake } = renderApp(sessions);
    await screen.findByText('A');
    act(() => fake.emit('queue://state', snapshot({ active: 'b', remaining: ['d'], total: 2 })));
    act(() => fake.emit('scan://event', { sessionId: 'b', type: 'progress', percent: 42, status: 'x' }));

    const rowOf = (name: string) => screen.getByText(name).closest('li')!;
    expect(within(rowOf('A')).getByText('done')).toHaveClass('tone-green');
    expect(within(rowOf('A')).getByText('0 rows')).toBeInTheDocument();
    expect(within(rowOf('B')).getByText('scanning 42%')).toHaveClass('tone-blue');
    expect(within(rowOf('B')).getByText('\u2014')).toBeInTheDocument();
    expect(within(rowOf('C')).getByText('error')).toHaveClass('tone-red');
    expect(within(rowOf('D')).getByText('queued')).toHaveClass('tone-amber');
    // Reset and delete are refused only on the active session.
    expect(screen.getByRole('button', { name: 'reset B' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'delete B' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'reset D' })).toBeEnabled();
    expect(screen.getByRole('button', { name: 'delete D' })).toBeEnabled();
  });

  it('shows the queue banner with a middle dot, and cancels without a question', async () => {
    const { fake, user } = renderApp([makeScannable({ projectId: 'a', name: 'Late show' })]);
    await screen.findByText('Late show');
    expect(screen.queryByText(/^scanning \d+ of/)).not.toBeInTheDocument();
    act(() => fake.emit('queue://state', snapshot({ active: 'a', done: ['x'], remaining: ['y'], total: 3 })));
    expect(screen.getByText('scanning 2 of 3 \u00b7 "Late show"')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fake.callsOf('cancel_queue')).toEqual([{}]);
    expect(fake.platform.questions).toEqual([]);
    act(() => fake.emit('queue://state', snapshot({ active: 'ghost', total: 1 })));
    expect(screen.getByText('scanning 1 of 1 \u00b7 ""')).toBeInTheDocument();
  });

  it('scans the ticked, scannable sessions; a ticked session that loses its asset drops out', async () => {
    const a = makeScannable({ projectId: 'a', name: 'A' });
    const b = makeScannable({ projectId: 'b', name: 'B' });
    const bare = makeProject({ projectId: 'c', name: 'C' });
    const { fake, user } = renderApp([a, b, bare]);
    await screen.findByText('A');

    const boxC = screen.getByRole('checkbox', { name: 'select C' });
    expect(boxC).toBeDisabled();
    expect(boxC).toHaveAttribute('title', 'Needs a broadcast and at least one ready asset');

    await user.click(screen.getByRole('checkbox', { name: 'select B' }));
    await user.click(screen.getByRole('checkbox', { name: 'select A' }));
    await user.click(screen.getByRole('button', { name: 'Scan (2)' }));
    expect(fake.callsOf('enqueue_scan')).toEqual([{ ids: ['a', 'b'] }]);
    expect(screen.getByRole('checkbox', { name: 'select A' })).toBeChecked();

    // B loses its only ready asset; the list follows the next refresh.
    fake.sessions = fake.sessions.map((s) =>
      s.projectId === 'b' ? { ...s, assets: [makeAsset({ status: 'downloading' })] } : s,
    );
    act(() => fake.emit('download://progress', { id: 'x', index: 0, status: 'downloading', total: 1 }));
    await screen.findByRole('button', { name: 'Scan (1)' });
    const boxB = screen.getByRole('checkbox', { name: 'select B' });
    expect(boxB).toBeChecked();
    expect(boxB).toBeDisabled();
    await user.click(screen.getByRole('button', { name: 'Scan (1)' }));
    expect(fake.callsOf('enqueue_scan').at(-1)).toEqual({ ids: ['a'] });
  });

  it('opens the view of a session with "edit"', async () => {
    const { user } = renderApp([makeScannable({ projectId: 'a', name: 'Weekend' })]);
    await user.click(await screen.findByRole('button', { name: 'edit' }));
    expect(await screen.findByRole('button', { name: 'Scan this session' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Weekend' })).toBeInTheDocument();
  });

  it('applies a queue snapshot before the refresh it causes arrives', async () => {
    const { fake } = renderApp([makeScannable({ projectId: 'a', name: 'A' })]);
    await screen.findByText('A');
    const held = deferred<Project[]>();
    fake.handle('list_sessions', () => held.promise);
    act(() => fake.emit('queue://state', snapshot({ remaining: ['a'], total: 1 })));
    expect(screen.getByText('queued')).toBeInTheDocument();
    await act(async () => held.resolve(fake.sessions));
  });
});

describe('NewSessionDialog', () => {
  it('creates a session with the trimmed name and opens it', async () => {
    const { fake, user } = renderApp([]);
    await user.click(await screen.findByRole('button', { name: '+ Add session' }));
    const dialog = screen.getByRole('dialog', { name: 'New session' });
    const field = within(dialog).getByRole('textbox', { name: 'Session name' });
    expect(field).toHaveFocus();
    expect(field).toHaveAttribute('placeholder', 'Session name');
    const create = within(dialog).getByRole('button', { name: 'Create' });
    expect(create).toBeDisabled();
    await user.type(field, '   ');
    expect(create).toBeDisabled();
    await user.type(field, ' Evening news {Enter}');
    expect(fake.callsOf('create_session')).toEqual([{ name: 'Evening news' }]);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(await screen.findByRole('button', { name: 'Evening news' })).toBeInTheDocument();
    expect(fake.callsOf('list_sessions')).toHaveLength(2);
  });

  it('closes with Cancel, Escape and the backdrop, but not with a click inside', async () => {
    const { fake, user } = renderApp([]);
    const add = await screen.findByRole('button', { name: '+ Add session' });

    await user.click(add);
    await user.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    await user.click(add);
    await user.click(screen.getByRole('heading', { name: 'New session' }));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    await user.click(add);
    await user.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(fake.callsOf('create_session')).toEqual([]);
  });

  it('stays on the overview with the dialog closed when creating fails', async () => {
    const { fake, user } = renderApp([]);
    fake.fail('create_session', 'Permission denied');
    await user.click(await screen.findByRole('button', { name: '+ Add session' }));
    await user.type(screen.getByRole('textbox', { name: 'Session name' }), 'X');
    await user.click(screen.getByRole('button', { name: 'Create' }));
    await waitFor(() => expect(fake.callsOf('create_session')).toHaveLength(1));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByRole('heading', { name: 'Tessavane' })).toBeInTheDocument();
  });
});

describe('useSessions', () => {
  it('refuses to work outside the provider', () => {
    function Probe() {
      useSessions();
      return null;
    }
    const spy = console.error;
    console.error = () => undefined;
    try {
      expect(() => render(<Probe />)).toThrow('useSessions must be used within SessionsProvider');
    } finally {
      console.error = spy;
    }
  });

  it('ends its subscriptions when torn down and ignores late answers', async () => {
    const fake = installFakeBridge({ sessions: [makeProject({ name: 'A' })] });
    const held = deferred<Project[]>();
    fake.handle('list_sessions', () => held.promise);
    const view = render(
      <SessionsProvider>
        <App />
      </SessionsProvider>,
    );
    expect(fake.listenerCount('queue://state')).toBe(1);
    view.unmount();
    expect(fake.listenerCount('queue://state')).toBe(0);
    expect(fake.listenerCount('scan://event')).toBe(0);
    await act(async () => held.resolve(fake.sessions));
  });
});

describe('a run that ends before the scanner starts', () => {
  it('unlocks the session view once the queue has moved past the session', async () => {
    const { fake, user } = renderApp([makeScannable({ projectId: 'a', name: 'Broken' })]);
    await user.click(await screen.findByRole('button', { name: 'edit' }));
    const scan = await screen.findByRole('button', { name: 'Scan this session' });
    await waitFor(() => expect(scan).toBeEnabled());

    act(() => fake.emit('queue://state', snapshot({ active: 'a', total: 1 })));
    expect(scan).toBeDisabled();
    expect(screen.getByRole('heading', { name: 'Broken' })).toBeInTheDocument();

    // No scan event and no "scan://terminated" arrive; only the queue moves on.
    act(() => fake.emit('queue://state', snapshot({ done: ['a'], total: 1 })));
    expect(scan).toBeEnabled();
    expect(screen.getByRole('button', { name: 'Broken' })).toHaveAttribute('title', 'Click to rename');
  });
});
