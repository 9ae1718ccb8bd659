import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { SessionView } from './SessionView';
import { Toast, useToast } from './Toast';
import { deferred, installFakeBridge, makeAsset, makeProject, makeScannable } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type Project, type ScanState } from './types';

const RUNNING: ScanState = { ...INITIAL_SCAN_STATE, running: true };

function renderView(session: Project, scan: ScanState = INITIAL_SCAN_STATE) {
  const fake = installFakeBridge({ sessions: [session] });
  const onBack = vi.fn();
  const onScan = vi.fn();
  const props = { sessionId: session.projectId, onBack, onScan };
  const view = render(<SessionView {...props} scan={scan} />);
  const rerender = (next: ScanState) => view.rerender(<SessionView {...props} scan={next} />);
  return { fake, onBack, onScan, view, rerender, user: userEvent.setup() };
}

/** Waits until the record has been drawn. */
async function loaded(name: string) {
  await screen.findByText(name);
}

describe('SessionView', () => {
  it('loads the session, then follows downloads', async () => {
    const s = makeProject({ projectId: 's1', name: 'News at six' });
    const { fake } = renderView(s);
    await loaded('News at six');
    expect(fake.callsOf('get_session')).toEqual([{ id: 's1' }]);
    expect(fake.listenerCount('download://progress')).toBe(1);
    expect(screen.getByText('No assets yet. Add local files or import from Yarrowdesk.')).toBeInTheDocument();

    // An imported asset turns ready during a download: it gains its preview link.
    fake.sessions = [
      { ...s, assets: [makeAsset({ id: 'i1', displayName: 'proxy.mp4', status: 'downloading' })] },
    ];
    act(() => fake.emit('download://progress', { id: 'i1', index: 0, status: 'downloading', total: 1 }));
    expect(await screen.findByText('downloading')).toHaveClass('tone-blue');
    expect(screen.queryByRole('button', { name: 'Preview proxy.mp4' })).not.toBeInTheDocument();
    fake.sessions = [{ ...s, assets: [makeAsset({ id: 'i1', displayName: 'proxy.mp4', status: 'ready' })] }];
    act(() => fake.emit('download://progress', { id: 'i1', index: 0, status: 'ready', total: 1 }));
    expect(await screen.findByRole('button', { name: 'Preview proxy.mp4' })).toBeInTheDocument();
    expect(fake.callsOf('get_session')).toHaveLength(3);
  });

  it('shows that it is loading until the record arrives, not an empty session', async () => {
    const fake = installFakeBridge({ sessions: [makeProject({ projectId: 's1', name: 'Slow' })] });
    const answer = deferred<void>();
    fake.handle('get_session', async ({ id }) => {
      await answer.promise;
      return fake.sessions.find((p) => p.projectId === id)!;
    });
    render(<SessionView sessionId="s1" scan={INITIAL_SCAN_STATE} onBack={vi.fn()} onScan={vi.fn()} />);
    expect(screen.getByText('Loading session…')).toBeInTheDocument();
    expect(screen.queryByText(/^Assets \(/)).toBeNull();
    expect(screen.queryByText('Drop the broadcast video here, or')).toBeNull();
    expect(screen.queryByText(/No matches yet/)).not.toBeVisible();
    expect(screen.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
    await act(async () => answer.resolve());
    expect(await screen.findByText('Assets (0)')).toBeInTheDocument();
    expect(screen.queryByText('Loading session…')).toBeNull();
  });

  it('says why and does not follow downloads when loading fails', async () => {
    const fake = installFakeBridge({ sessions: [] });
    render(<SessionView sessionId="missing" scan={INITIAL_SCAN_STATE} onBack={vi.fn()} onScan={vi.fn()} />);
    await waitFor(() => expect(fake.callsOf('get_session')).toEqual([{ id: 'missing' }]));
    await act(async () => undefined);
    expect(fake.listenerCount('download://progress')).toBe(0);
    expect(screen.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent('');
    expect(screen.getByText('Could not load this session: unknown session')).toBeInTheDocument();
    expect(screen.queryByText('Drop the broadcast video here, or')).toBeNull();
  });

  it('names the files a scan could not read, with the reason, and what the last scan skipped', async () => {
    const s = makeScannable({
      projectId: 's1',
      name: 'Show',
      assets: [
        makeAsset({ id: 'a1', displayName: 'clip.mp4', localPath: '/m/clip.mp4' }),
        makeAsset({ id: 'a2', displayName: 'gone.mp4', localPath: '/m/gone.mp4' }),
      ],
      skipped: [{ id: 'a2', asset: 'gone.mp4', reason: 'No such file or directory' }],
    });
    const fake = installFakeBridge({ sessions: [s] });
    fake.handle('check_assets', () => [{ id: 'a2', problem: 'file not found' }]);
    render(<SessionView sessionId="s1" scan={INITIAL_SCAN_STATE} onBack={vi.fn()} onScan={vi.fn()} />);
    expect(await screen.findByText('Cannot be scanned: file not found')).toBeInTheDocument();
    expect(screen.getAllByText(/Cannot be scanned/)).toHaveLength(1);
    expect(fake.callsOf('check_assets')).toEqual([{ sessionId: 's1' }]);
    const skipped = screen.getByRole('region', { name: 'Skipped assets' });
    expect(skipped).toHaveTextContent('The last scan skipped 1 asset: it is not in the results.');
    expect(skipped).toHaveTextContent('gone.mp4: No such file or directory');
  });

  it('fetches the record again when a result arrives, for the assets it skipped', async () => {
    const s = makeScannable({ projectId: 's1', name: 'Show' });
    const { fake, rerender } = renderView(s, RUNNING);
    await loaded('Show');
    expect(screen.queryByRole('region', { name: 'Skipped assets' })).toBeNull();
    fake.sessions = [{ ...s, skipped: [{ id: 'x', asset: 'x.mp4', reason: 'no picture' }] }];
    rerender({ ...INITIAL_SCAN_STATE, blocks: [], percent: 100 });
    expect(await screen.findByRole('region', { name: 'Skipped assets' })).toHaveTextContent(
      'x.mp4: no picture',
    );
  });

  it('says why a download failed and retries it', async () => {
    const failed = makeAsset({
      id: 'i1',
      displayName: 'choir.wav',
      source: 'yarrowdesk',
      status: 'error',
      remoteUrl: 'http://r/choir.wav',
    });
    const s = makeProject({ projectId: 's1', name: 'Show', assets: [failed] });
    const { fake, user } = renderView(s);
    await loaded('Show');
    expect(screen.getByText(/^Download failed\./)).toBeInTheDocument();
    act(() =>
      fake.emit('download://progress', {
        id: 'i1',
        index: 0,
        status: 'error',
        total: 1,
        message: 'HTTP 500 Internal Server Error',
      }),
    );
    expect(await screen.findByText(/Download failed: HTTP 500 Internal Server Error/)).toBeInTheDocument();
    fake.handle('yd_retry_download', () => ({ ...s, assets: [{ ...failed, status: 'ready' as const }] }));
    await user.click(screen.getByRole('button', { name: 'Retry download of choir.wav' }));
    expect(fake.callsOf('yd_retry_download')).toEqual([{ sessionId: 's1', id: 'i1' }]);
    act(() => fake.emit('download://progress', { id: 'i1', index: 0, status: 'ready', total: 1 }));
    await waitFor(() => expect(screen.queryByText(/Download failed/)).toBeNull());
  });

  it('ignores answers that arrive after the view closed', async () => {
    const { fake, view } = renderView(makeProject({ projectId: 's1', name: 'Gone' }));
    view.unmount();
    await act(async () => undefined);
    expect(fake.listenerCount('download://progress')).toBe(0);
  });

  it('enables "Scan this session" only with a broadcast, a ready asset and no running scan', async () => {
    const ready = makeAsset({ id: 'a1', displayName: 'clip.mp4' });
    const s = makeScannable({ projectId: 's1', name: 'Show', assets: [ready] });
    const { user, onScan, fake, rerender } = renderView(s);
    await loaded('Show');
    const scan = screen.getByRole('button', { name: 'Scan this session' });
    expect(scan).toBeEnabled();
    await user.click(scan);
    expect(onScan).toHaveBeenCalledTimes(1);

    rerender(RUNNING);
    expect(scan).toBeDisabled();
    rerender(INITIAL_SCAN_STATE);

    // Removing the last ready asset disables it.
    await user.click(screen.getByRole('button', { name: 'Remove clip.mp4' }));
    expect(fake.callsOf('remove_asset')).toEqual([{ sessionId: 's1', id: 'a1' }]);
    await waitFor(() => expect(scan).toBeDisabled());
    expect(fake.platform.questions).toEqual([]);
  });

  it('renames on Enter and on leaving the field; blanks and the same name send nothing; Escape drops', async () => {
    const { fake, user } = renderView(makeProject({ projectId: 's1', name: 'Draft' }));
    await loaded('Draft');

    await user.click(screen.getByRole('button', { name: 'Draft' }));
    const field = screen.getByRole('textbox', { name: 'Session name' });
    expect(field).toHaveFocus();
    expect(field).toHaveValue('Draft');
    await user.clear(field);
    await user.type(field, '   {Enter}');
    await user.click(await screen.findByRole('button', { name: 'Draft' }));
    await user.type(screen.getByRole('textbox', { name: 'Session name' }), '{Enter}');
    expect(fake.callsOf('rename_session')).toEqual([]);

    await user.click(await screen.findByRole('button', { name: 'Draft' }));
    await user.type(screen.getByRole('textbox', { name: 'Session name' }), ' two{Escape}');
    expect(screen.getByRole('button', { name: 'Draft' })).toBeInTheDocument();
    expect(fake.callsOf('rename_session')).toEqual([]);

    await user.click(screen.getByRole('button', { name: 'Draft' }));
    const again = screen.getByRole('textbox', { name: 'Session name' });
    await user.clear(again);
    await user.type(again, '  Final cut  {Enter}');
    expect(fake.callsOf('rename_session')).toEqual([{ id: 's1', name: 'Final cut' }]);
    expect(await screen.findByRole('button', { name: 'Final cut' })).toHaveAttribute(
      'title',
      'Click to rename',
    );

    await user.click(screen.getByRole('button', { name: 'Final cut' }));
    await user.type(screen.getByRole('textbox', { name: 'Session name' }), '!');
    await user.click(document.body);
    expect(fake.callsOf('rename_session').at(-1)).toEqual({ id: 's1', name: 'Final cut!' });
  });

  it('returns the heading when a rename fails', async () => {
    const { fake, user } = renderView(makeProject({ projectId: 's1', name: 'Old' }));
    await loaded('Old');
    fake.fail('rename_session', 'Read-only file system');
    await user.click(screen.getByRole('button', { name: 'Old' }));
    await user.type(screen.getByRole('textbox', { name: 'Session name' }), 'er{Enter}');
    await waitFor(() => expect(fake.callsOf('rename_session')).toHaveLength(1));
    expect(screen.getByRole('button', { name: 'Old' })).toBeInTheDocument();
  });

  it('is locked while its scan runs: nothing is sent, and it unlocks afterwards', async () => {
    const s = makeScannable({ projectId: 's1', name: 'Busy', startTimecode: '00:00:00:00' });
    const { fake, user, rerender } = renderView(s, RUNNING);
    await loaded('Busy');

    // The heading cannot be edited and has no tooltip.
    const heading = screen.getByRole('heading', { name: 'Busy' });
    expect(within(heading).queryByRole('button')).not.toBeInTheDocument();
    expect(heading).not.toHaveAttribute('title');
    await user.click(heading);
    expect(screen.queryByRole('textbox', { name: 'Session name' })).not.toBeInTheDocument();

    expect(screen.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Change' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Add files' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Remove clip.mp4' })).toBeDisabled();

    act(() => fake.platform.drop(['/media/other.mp4']));
    const tc = screen.getByRole('textbox', { name: 'Start timecode' });
    await user.clear(tc);
    await user.type(tc, '1:2:3');
    await user.tab();
    // The field shows what it committed; the record keeps its value.
    expect(tc).toHaveValue('01:02:03:00');

    // A preview is not a change: it still opens.
    await user.click(screen.getByRole('button', { name: 'Preview clip.mp4' }));
    expect(screen.getByRole('dialog', { name: 'clip.mp4' })).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Close preview' }));

    await act(async () => undefined);
    // Reading (the record, the pre-scan check) is not a change.
    const changes = fake.calls.filter((c) => c.name !== 'get_session' && c.name !== 'check_assets');
    expect(changes).toEqual([]);

    rerender(INITIAL_SCAN_STATE);
    expect(screen.getByRole('button', { name: 'Scan this session' })).toBeEnabled();
    act(() => fake.platform.drop(['/media/other.mp4']));
    await waitFor(() => expect(fake.callsOf('set_broadcast')).toHaveLength(1));
  });

  it('a queued (not running) session is not locked', async () => {
    const { user } = renderView(makeScannable({ projectId: 's1', name: 'Waiting' }));
    await loaded('Waiting');
    await user.click(screen.getByRole('button', { name: 'Waiting' }));
    expect(screen.getByRole('textbox', { name: 'Session name' })).toBeInTheDocument();
  });

  it.each([
    ['1:2:3', '01:02:03:00'],
    ['90', '00:01:30:00'],
    ['1:30', '00:01:30:00'],
    ['10:00:00:30', '10:00:00:24'],
    ['abc', '00:00:00:00'],
    [' ', '00:00:00:00'],
  ])('start timecode %j commits as %s', async (typed, shown) => {
    const { fake, user } = renderView(
      makeProject({ projectId: 's1', name: 'TC', startTimecode: '00:00:05:00' }),
    );
    await loaded('TC');
    const field = screen.getByRole('textbox', { name: 'Start timecode' });
    expect(field).toHaveValue('00:00:05:00');
    expect(field).toHaveAttribute('placeholder', '00:00:00:00');
    await user.clear(field);
    await user.type(field, typed);
    expect(fake.callsOf('set_start_timecode')).toEqual([]);
    await user.tab();
    expect(field).toHaveValue(shown);
    expect(fake.callsOf('set_start_timecode')).toEqual([{ sessionId: 's1', timecode: shown }]);
  });

  it('sends no start timecode when the normalised text equals the record', async () => {
    const { fake, user } = renderView(
      makeProject({ projectId: 's1', name: 'TC', startTimecode: '00:01:30:00' }),
    );
    await loaded('TC');
    const field = screen.getByRole('textbox', { name: 'Start timecode' });
    await user.clear(field);
    await user.type(field, '90');
    await user.tab();
    expect(field).toHaveValue('00:01:30:00');
    expect(fake.callsOf('set_start_timecode')).toEqual([]);
  });

  it('shows "00:00:00:00" while the record has no start timecode', async () => {
    const s: Project = { ...makeProject({ projectId: 's1', name: 'Bare' }), startTimecode: undefined };
    renderView(s);
    await loaded('Bare');
    expect(screen.getByRole('textbox', { name: 'Start timecode' })).toHaveValue('00:00:00:00');
  });

  it('chooses a broadcast in the dialog: exactly one path, any other answer does nothing', async () => {
    const { fake, user } = renderView(makeProject({ projectId: 's1', name: 'B' }));
    await loaded('B');
    expect(screen.getByText('Drop the broadcast video here, or')).toBeInTheDocument();
    const choose = screen.getByRole('button', { name: 'Choose broadcast…' });

    fake.platform.dialogAnswers.push(null, ['/a.mp4', '/b.mp4'], []);
    await user.click(choose);
    await user.click(choose);
    await user.click(choose);
    expect(fake.callsOf('set_broadcast')).toEqual([]);
    expect(fake.platform.dialogCalls[0]).toEqual({
      multiple: false,
      filters: [{ name: 'Video', extensions: ['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi'] }],
    });

    fake.platform.dialogAnswers.push(['/shows/Evening Show.mov']);
    await user.click(choose);
    expect(fake.callsOf('set_broadcast')).toEqual([
      { sessionId: 's1', path: '/shows/Evening Show.mov', displayName: 'Evening Show.mov' },
    ]);
    expect(await screen.findByText('Evening Show.mov')).toBeInTheDocument();
    expect(screen.getByText('Broadcast')).toBeInTheDocument();

    fake.platform.dialogAnswers.push('C:\\video\\late.mp4');
    await user.click(screen.getByRole('button', { name: 'Change' }));
    expect(fake.callsOf('set_broadcast').at(-1)).toEqual({
      sessionId: 's1',
      path: 'C:\\video\\late.mp4',
      displayName: 'late.mp4',
    });
  });

  it('takes the first of several dropped files as the broadcast, whatever its type', async () => {
    const { fake } = renderView(makeProject({ projectId: 's1', name: 'D' }));
    await loaded('D');
    act(() => fake.platform.drop(['/pics/still.jpg', '/v/a.mp4', '/v/b.mp4']));
    await waitFor(() =>
      expect(fake.callsOf('set_broadcast')).toEqual([
        { sessionId: 's1', path: '/pics/still.jpg', displayName: 'still.jpg' },
      ]),
    );
    act(() => fake.platform.drop([]));
    expect(fake.callsOf('set_broadcast')).toHaveLength(1);
  });

  it('adds the files chosen with "Add files"', async () => {
    const { fake, user } = renderView(makeProject({ projectId: 's1', name: 'Files' }));
    await loaded('Files');
    fake.platform.dialogAnswers.push(null, '/m/song.flac', ['/m/a.mp4', '/m/b.png']);
    const add = screen.getByRole('button', { name: 'Add files' });
    await user.click(add);
    expect(fake.callsOf('add_local_assets')).toEqual([]);
    await user.click(add);
    await user.click(add);
    expect(fake.callsOf('add_local_assets')).toEqual([
      { sessionId: 's1', paths: ['/m/song.flac'] },
      { sessionId: 's1', paths: ['/m/a.mp4', '/m/b.png'] },
    ]);
    expect(fake.platform.dialogCalls[0]?.multiple).toBe(true);
    expect(fake.platform.dialogCalls[0]?.filters[0]?.name).toBe('Media');
    expect(fake.platform.dialogCalls[0]?.filters[0]?.extensions).toHaveLength(19);
    expect(await screen.findByRole('heading', { name: 'Assets (3)' })).toBeInTheDocument();
    expect(screen.getByText('\u{1F3B5}')).toBeInTheDocument();
    expect(screen.getByText('\u{1F5BC}\u{FE0F}')).toBeInTheDocument();
  });

  it('goes back with "← Back"', async () => {
    const { user, onBack } = renderView(makeProject({ projectId: 's1', name: 'Back' }));
    await user.click(screen.getByRole('button', { name: '← Back' }));
    expect(onBack).toHaveBeenCalledTimes(1);
  });
});

describe('AssetPreview', () => {
  const assets = [
    makeAsset({ id: 'p', displayName: 'still.png', mediatype: 'photo', localPath: '/m/still.png' }),
    makeAsset({ id: 'v', displayName: 'clip.mp4', mediatype: 'video', localPath: '/m/clip.mp4' }),
    makeAsset({ id: 'a', displayName: 'tune.mp3', mediatype: 'audio', localPath: '/m/tune.mp3' }),
    makeAsset({ id: 'n', displayName: 'nowhere.mp4', mediatype: 'video', localPath: null }),
  ];

  it('shows each kind from its asset URL and closes with ✕, Escape and the backdrop', async () => {
    const { user } = renderView(makeProject({ projectId: 's1', name: 'P', assets }));
    await loaded('P');

    await user.click(screen.getByRole('button', { name: 'Preview still.png' }));
    let dialog = screen.getByRole('dialog', { name: 'still.png' });
    expect(dialog.querySelector('img')).toHaveAttribute('src', 'media:///m/still.png');
    await user.click(within(dialog).getByText('still.png'));
    expect(screen.getByRole('dialog')).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Close preview' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Preview clip.mp4' }));
    dialog = screen.getByRole('dialog', { name: 'clip.mp4' });
    const video = dialog.querySelector('video')!;
    expect(video).toHaveAttribute('src', 'media:///m/clip.mp4');
    expect(video.autoplay).toBe(true);
    expect(video.controls).toBe(true);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();

    await user.click(screen.getByRole('button', { name: 'Preview tune.mp3' }));
    dialog = screen.getByRole('dialog', { name: 'tune.mp3' });
    const audio = dialog.querySelector('audio')!;
    expect(audio.autoplay).toBe(false);
    expect(audio.controls).toBe(true);
    await user.click(dialog.parentElement!);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('says "Couldn\'t load preview." without a local path or when the media fails', async () => {
    const { user } = renderView(makeProject({ projectId: 's1', name: 'P', assets }));
    await loaded('P');
    await user.click(screen.getByRole('button', { name: 'Preview nowhere.mp4' }));
    expect(screen.getByText("Couldn't load preview.")).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Close preview' }));

    await user.click(screen.getByRole('button', { name: 'Preview clip.mp4' }));
    fireEvent.error(screen.getByRole('dialog').querySelector('video')!);
    expect(screen.getByText("Couldn't load preview.")).toBeInTheDocument();
    await user.click(screen.getByRole('button', { name: 'Close preview' }));

    // A new source is judged afresh.
    await user.click(screen.getByRole('button', { name: 'Preview still.png' }));
    expect(screen.queryByText("Couldn't load preview.")).not.toBeInTheDocument();
  });
});

describe('Toast', () => {
  function Harness() {
    const [message, show] = useToast();
    return (
      <>
        <button onClick={() => show('Copied to clipboard')}>one</button>
        <button onClick={() => show('Copied timecode')}>two</button>
        <Toast message={message} />
      </>
    );
  }

  it('shows a message for 2000 ms; a new one replaces it and starts again', () => {
    vi.useFakeTimers();
    try {
      render(<Harness />);
      fireEvent.click(screen.getByText('one'));
      expect(screen.getByRole('status')).toHaveTextContent('Copied to clipboard');
      act(() => vi.advanceTimersByTime(1500));
      fireEvent.click(screen.getByText('two'));
      expect(screen.getByRole('status')).toHaveTextContent('Copied timecode');
      act(() => vi.advanceTimersByTime(1999));
      expect(screen.getByRole('status')).toHaveTextContent('Copied timecode');
      act(() => vi.advanceTimersByTime(1));
      expect(screen.getByRole('status')).toHaveTextContent('');
    } finally {
      vi.useRealTimers();
    }
  });
});
