import { act, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke } from './bridge';
import { SessionView } from './SessionView';
import { deferred, installFakeBridge, makeAsset, makeProject, type FakeBridge } from './testing/fakeBridge';
import { INITIAL_SCAN_STATE, type Episode, type MediaItem } from './types';
import { FEED_URL_KEY, importFailureText, YarrowdeskImportPanel } from './YarrowdeskImportPanel';

const FEED = 'http://rundown.test/feed';
const episodes: Episode[] = [
  { uid: 'ep-1', title: 'Monday', url: 'http://rundown.test/ep-1' },
  { uid: 'ep-2', title: 'Tuesday', url: 'http://rundown.test/ep-2' },
];

function item(uid: string, title: string, mediatype: MediaItem['mediatype'] = 'photo'): MediaItem {
  return {
    uid,
    title,
    mediatype,
    proxyUrl: `http://rundown.test/${uid}.jpg`,
    extension: 'jpg',
    rechthebbende: 'Holder',
    fotobron: 'Credit',
  };
}

const itemsOf: Record<string, MediaItem[]> = {
  'http://rundown.test/ep-1': [
    item('i-1', 'Harbour'),
    item('i-2', '', 'video'),
    item('i-3', 'Choir', 'audio'),
  ],
  'http://rundown.test/ep-2': [item('i-9', 'Stadium')],
};

let fake: FakeBridge;
beforeEach(() => {
  fake = installFakeBridge();
  fake.handle('yd_fetch_feed', () => episodes);
  fake.handle('yd_fetch_episode', ({ url }) => itemsOf[url] ?? []);
});

const importThroughBridge = async (episodeUid: string, items: readonly MediaItem[]) => {
  await invoke('yd_import', { sessionId: 's-1', episodeUid, items });
};

function renderPanel(onImport = importThroughBridge, feed: string | null = FEED) {
  if (feed !== null) fake.platform.storage.set(FEED_URL_KEY, feed);
  render(<YarrowdeskImportPanel onImport={onImport} />);
  return {
    url: screen.getByPlaceholderText('Paste the ruzoriv API URL'),
    fetch: screen.getByRole('button', { name: 'Fetch' }),
  };
}

async function openEpisode(title: string) {
  await userEvent.click(screen.getByRole('button', { name: title }));
}

describe('importFailureText', () => {
  it.each([
    [
      'episode',
      'expected value at line 1 column 1',
      'Could not open the episode. The service did not answer with rundown data (an error page, or a wrong address?). (expected value at line 1 column 1)',
    ],
    [
      'feed',
      'builder error',
      'Could not read the feed. The address is not a valid web address. (builder error)',
    ],
    [
      'import',
      'HTTP 500 Internal Server Error',
      'Could not import the items. The service answered with an error. (HTTP 500 Internal Server Error)',
    ],
    [
      'feed',
      'error sending request for url (http://x/)',
      'Could not read the feed. The service could not be reached. (error sending request for url (http://x/))',
    ],
    [
      'import',
      'unknown session',
      'Could not import the items. The session no longer exists. (unknown session)',
    ],
    ['feed', 'something else', 'Could not read the feed. (something else)'],
  ] as const)('%s: %s', (step, text, shown) => {
    expect(importFailureText(step, text)).toBe(shown);
  });
});

describe('YarrowdeskImportPanel', () => {
  it('keeps the feed address in local storage and removes it when emptied', async () => {
    const { url, fetch } = renderPanel();
    expect(screen.getByRole('heading', { name: 'Import from Yarrowdesk' })).toBeInTheDocument();
    expect(url).toHaveValue(FEED);
    expect(fetch).toBeEnabled();
    await userEvent.clear(url);
    expect(fake.platform.storage.has(FEED_URL_KEY)).toBe(false);
    expect(fetch).toBeDisabled();
    await userEvent.type(url, 'http://x');
    expect(fake.platform.storage.get(FEED_URL_KEY)).toBe('http://x');
  });

  it('fetches episodes, opens one with every item ticked, and imports the ticked items whole', async () => {
    fake.handle('yd_import', ({ sessionId }) => makeProject({ projectId: sessionId }));
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    expect(fake.callsOf('yd_fetch_feed')).toEqual([{ url: FEED }]);
    expect(screen.queryByRole('button', { name: 'Import selected' })).toBeNull();

    await openEpisode('Monday');
    expect(fake.callsOf('yd_fetch_episode')).toEqual([{ url: 'http://rundown.test/ep-1' }]);
    expect(screen.getByRole('button', { name: 'Monday' })).toHaveAttribute('aria-pressed', 'true');
    const boxes = screen.getAllByRole('checkbox');
    expect(boxes.map((b) => (b as HTMLInputElement).checked)).toEqual([true, true, true]);
    // An item without a title shows its uid.
    expect(within(screen.getByRole('list', { name: 'Items' })).getByText('i-2')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('checkbox', { name: /Harbour/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Import selected' }));
    expect(fake.callsOf('yd_import')).toEqual([
      {
        sessionId: 's-1',
        episodeUid: 'ep-1',
        items: [item('i-2', '', 'video'), item('i-3', 'Choir', 'audio')],
      },
    ]);
    // The lists stay for another import; the imported items lose their tick.
    await waitFor(() =>
      expect(screen.getAllByRole('checkbox').map((b) => (b as HTMLInputElement).checked)).toEqual([
        false,
        false,
        false,
      ]),
    );
    expect(screen.getByRole('button', { name: 'Import selected' })).toBeEnabled();
  });

  it('marks the items that are already in the session, with their state', async () => {
    fake.platform.storage.set(FEED_URL_KEY, FEED);
    const assets = [
      makeAsset({ id: 'i-1', displayName: 'Harbour', source: 'yarrowdesk', status: 'ready' }),
      makeAsset({ id: 'i-3', displayName: 'Choir', source: 'yarrowdesk', status: 'error' }),
      makeAsset({ id: 'i-2', displayName: 'local', source: 'local' }),
    ];
    render(<YarrowdeskImportPanel onImport={importThroughBridge} assets={assets} />);
    await userEvent.click(screen.getByRole('button', { name: 'Fetch' }));
    await openEpisode('Monday');
    const lines = within(screen.getByRole('list', { name: 'Items' })).getAllByRole('listitem');
    expect(lines.map((l) => l.textContent)).toEqual([
      'Harbourphotoin session (ready)',
      'i-2video',
      'Choiraudioin session (error)',
    ]);
  });

  it('sends the feed address without blanks at either end', async () => {
    const { url, fetch } = renderPanel(importThroughBridge, null);
    await userEvent.type(url, `  ${FEED} `);
    await userEvent.click(fetch);
    expect(fake.callsOf('yd_fetch_feed')).toEqual([{ url: FEED }]);
    await userEvent.clear(url);
    await userEvent.type(url, '   ');
    expect(fetch).toBeDisabled();
  });

  it('imports an empty list when every tick is taken away', async () => {
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Tuesday');
    await userEvent.click(screen.getByRole('checkbox', { name: /Stadium/ }));
    await userEvent.click(screen.getByRole('button', { name: 'Import selected' }));
    expect(fake.callsOf('yd_import')).toEqual([{ sessionId: 's-1', episodeUid: 'ep-2', items: [] }]);
  });

  it('drops the answer for an episode that is no longer selected', async () => {
    const slow = deferred<MediaItem[]>();
    fake.handle('yd_fetch_episode', ({ url }) => (url.endsWith('ep-1') ? slow.promise : itemsOf[url]!));
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Monday');
    expect(fetch).toBeDisabled();
    await openEpisode('Tuesday');
    expect(screen.getAllByRole('checkbox')).toHaveLength(1);
    await act(async () => slow.resolve(itemsOf['http://rundown.test/ep-1']!));
    expect(screen.getAllByRole('checkbox').map((b) => b.closest('label')?.textContent)).toEqual([
      'Stadiumphoto',
    ]);
    expect(screen.getByRole('button', { name: 'Tuesday' })).toHaveAttribute('aria-pressed', 'true');
    expect(fetch).toBeEnabled();
  });

  it('a failed episode keeps its button highlighted, shows no items and shows the failure', async () => {
    fake.handle('yd_fetch_episode', ({ url }) => {
      if (url.endsWith('ep-2')) throw 'HTTP 404 Not Found';
      return itemsOf[url]!;
    });
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Monday');
    expect(screen.getAllByRole('checkbox')).toHaveLength(3);
    await openEpisode('Tuesday');
    expect(
      screen.getByText(
        'Could not open the episode. The service answered with an error. (HTTP 404 Not Found)',
      ),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Tuesday' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Import selected' })).toBeNull();
    // The next selection clears the line.
    await openEpisode('Monday');
    expect(screen.queryByText(/HTTP 404 Not Found/)).toBeNull();
  });

  it('a failed fetch shows the backend text and keeps the lists', async () => {
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Monday');
    fake.fail('yd_fetch_feed', 'Could not resolve host: rundown.test');
    await userEvent.click(fetch);
    expect(
      screen.getByText('Could not read the feed. (Could not resolve host: rundown.test)'),
    ).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Monday' })).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getAllByRole('checkbox')).toHaveLength(3);
  });

  it('a new feed clears the selection and the items', async () => {
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Monday');
    await userEvent.click(fetch);
    expect(screen.getByRole('button', { name: 'Monday' })).toHaveAttribute('aria-pressed', 'false');
    expect(screen.queryByRole('checkbox')).toBeNull();
  });

  it('shows nothing for a feed without episodes or an episode without items', async () => {
    fake.handle('yd_fetch_feed', () => [{ uid: 'e', title: 'Empty', url: 'http://rundown.test/none' }]);
    const { fetch } = renderPanel();
    await userEvent.click(fetch);
    await openEpisode('Empty');
    expect(screen.queryByRole('list', { name: 'Items' })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Import selected' })).toBeNull();
    fake.handle('yd_fetch_feed', () => []);
    await userEvent.click(fetch);
    expect(screen.queryByRole('group', { name: 'Episodes' })).toBeNull();
  });

  it('stays busy for the whole import and shows its failure', async () => {
    const running = deferred<void>();
    const onImport = vi.fn(() => running.promise);
    const { fetch } = renderPanel(onImport);
    await userEvent.click(fetch);
    await openEpisode('Tuesday');
    const importButton = screen.getByRole('button', {
      name: 'Import selected',
    });
    await userEvent.click(importButton);
    expect(importButton).toBeDisabled();
    expect(fetch).toBeDisabled();
    // Episode buttons stay active.
    expect(screen.getByRole('button', { name: 'Monday' })).toBeEnabled();
    await act(async () => running.reject(new Error('no space left on device')));
    expect(importButton).toBeEnabled();
    expect(screen.getByText('Could not import the items. (no space left on device)')).toBeInTheDocument();
  });
});

describe('YarrowdeskImportPanel in the session view', () => {
  const episodeItems = itemsOf['http://rundown.test/ep-1']!;

  async function openMonday() {
    await userEvent.click(await screen.findByRole('button', { name: 'Fetch' }));
    await openEpisode('Monday');
    await screen.findAllByRole('checkbox');
  }

  it('imports into the session and shows the new assets', async () => {
    const session = makeProject({ projectId: 's-1' });
    fake.sessions = [session];
    fake.handle('yd_import', ({ items }) => ({
      ...session,
      assets: items.map((i) => makeAsset({ id: i.uid, displayName: i.title || i.uid, status: 'pending' })),
    }));
    fake.platform.storage.set(FEED_URL_KEY, FEED);
    render(
      <SessionView
        sessionId="s-1"
        scan={INITIAL_SCAN_STATE}
        onBack={() => undefined}
        onScan={() => undefined}
      />,
    );
    await openMonday();
    await userEvent.click(screen.getByRole('button', { name: 'Import selected' }));
    expect(fake.callsOf('yd_import')).toEqual([
      { sessionId: 's-1', episodeUid: 'ep-1', items: episodeItems },
    ]);
    expect(await screen.findByRole('heading', { name: 'Assets (3)' })).toBeInTheDocument();
  });

  it('sends nothing and shows nothing while the session is being scanned', async () => {
    fake.sessions = [makeProject({ projectId: 's-1' })];
    fake.platform.storage.set(FEED_URL_KEY, FEED);
    const running = { ...INITIAL_SCAN_STATE, running: true };
    render(<SessionView sessionId="s-1" scan={running} onBack={() => undefined} onScan={() => undefined} />);
    await openMonday();
    await userEvent.click(screen.getByRole('button', { name: 'Import selected' }));
    expect(fake.callsOf('yd_import')).toEqual([]);
    expect(screen.queryByText(/./, { selector: '.yd-import__error' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Import selected' })).toBeEnabled();
  });
});
