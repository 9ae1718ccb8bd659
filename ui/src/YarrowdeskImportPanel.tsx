// Import of media items from an episode of the Yarrowdesk rundown service:
// the feed address, its episodes, the items of the chosen episode with ticks,
// and the import of the ticked items into the session.
import { useEffect, useRef, useState } from 'react';
import { errorText, invoke } from './bridge';
import { storageGet, storageRemove, storageSet } from './platform';
import type { Asset, Episode, MediaItem } from './types';
import './results.css';

/** Local-storage key of the feed address, shared by every session. */
export const FEED_URL_KEY = 'quellary:yarrowdesk-url';

/** What the panel was doing when a command failed. */
export type ImportStep = 'feed' | 'episode' | 'import';

const STEP_WORDS: Readonly<Record<ImportStep, string>> = {
  feed: 'Could not read the feed.',
  episode: 'Could not open the episode.',
  import: 'Could not import the items.',
};

/**
 * A failure in the operator's words, with the failing layer's own text
 * beside it: "Could not open the episode. The service did not answer with
 * rundown data (an error page, or a wrong address?). (expected value at line
 * 1 column 1)".
 */
export function importFailureText(step: ImportStep, text: string): string {
  const why = failureHint(text);
  return `${STEP_WORDS[step]}${why ? ` ${why}` : ''} (${text})`;
}

function failureHint(text: string): string | null {
  if (/^HTTP \d{3}\b/.test(text)) return `The service answered with an error.`;
  if (text === 'builder error') return 'The address is not a valid web address.';
  if (/^error sending request\b/.test(text)) return 'The service could not be reached.';
  if (/\btimed? ?out\b/i.test(text)) return 'The service took too long to answer.';
  if (/ at line \d+ column \d+$/.test(text))
    return 'The service did not answer with rundown data (an error page, or a wrong address?).';
  if (text === 'unknown session') return 'The session no longer exists.';
  return null;
}

export interface YarrowdeskImportPanelProps {
  /**
   * Imports the ticked items of an episode into the session shown. Does
   * nothing (and resolves) while the session is locked by a running scan;
   * rejects with a CommandError carrying the backend's text on failure.
   */
  onImport(episodeUid: string, items: readonly MediaItem[]): Promise<void>;
  /** The session's assets: items already imported are marked. */
  readonly assets?: readonly Asset[];
}

const NO_ASSETS: readonly Asset[] = [];

export function YarrowdeskImportPanel({ onImport, assets = NO_ASSETS }: YarrowdeskImportPanelProps) {
  const [url, setUrl] = useState(() => storageGet(FEED_URL_KEY) ?? '');
  const [episodes, setEpisodes] = useState<readonly Episode[]>([]);
  const [selected, setSelected] = useState<Episode | null>(null);
  const [items, setItems] = useState<readonly MediaItem[]>([]);
  const [ticks, setTicks] = useState<ReadonlyMap<string, boolean>>(new Map());
  const [pending, setPending] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const selectedRef = useRef<Episode | null>(null);
  const shown = useRef(true);
  useEffect(() => {
    shown.current = true;
    return () => {
      shown.current = false;
    };
  }, []);
  const busy = pending > 0;

  // Runs one of the panel's commands: busy while it is under way, answers
  // dropped once the view has closed.
  const run = async <T,>(step: ImportStep, work: () => Promise<T>, onDone: (value: T) => void) => {
    setPending((n) => n + 1);
    setError(null);
    try {
      const value = await work();
      if (shown.current) onDone(value);
    } catch (e) {
      if (shown.current) setError(importFailureText(step, errorText(e)));
    } finally {
      if (shown.current) setPending((n) => n - 1);
    }
  };

  const changeUrl = (text: string) => {
    setUrl(text);
    if (text === '') storageRemove(FEED_URL_KEY);
    else storageSet(FEED_URL_KEY, text);
  };

  // Blanks around a pasted address are not part of it.
  const fetchFeed = () =>
    run(
      'feed',
      () => invoke('yd_fetch_feed', { url: url.trim() }),
      (list) => {
        setEpisodes(list);
        selectedRef.current = null;
        setSelected(null);
        setItems([]);
      },
    );

  const selectEpisode = (episode: Episode) => {
    selectedRef.current = episode;
    setSelected(episode);
    setItems([]);
    return run(
      'episode',
      () => invoke('yd_fetch_episode', { url: episode.url }),
      (list) => {
        // The item list belongs to the selected episode only.
        if (selectedRef.current !== episode) return;
        setItems(list);
        setTicks(new Map(list.map((item) => [item.uid, true])));
      },
    );
  };

  const importSelected = () => {
    const episode = selectedRef.current;
    if (!episode) return;
    const chosen = items.filter((item) => ticks.get(item.uid) === true);
    // The lists and the selection stay; the imported items lose their tick
    // (they are marked as in the session), the others keep theirs.
    return run(
      'import',
      () => onImport(episode.uid, chosen),
      () =>
        setTicks((old) => {
          const next = new Map(old);
          for (const item of chosen) next.set(item.uid, false);
          return next;
        }),
    );
  };

  const inSession = new Map(
    assets.filter((a) => a.source === 'yarrowdesk').map((a) => [a.id, a.status] as const),
  );

  const flip = (uid: string) => setTicks((old) => new Map(old).set(uid, !(old.get(uid) ?? false)));

  return (
    <section className="yd-import" aria-labelledby="yd-import-heading">
      <h3 id="yd-import-heading" className="yd-import__heading">
        Import from Yarrowdesk
      </h3>
      <div className="yd-import__feed">
        <input
          type="text"
          className="text-input yd-import__url"
          aria-label="Feed URL"
          placeholder="Paste the ruzoriv API URL"
          value={url}
          onChange={(e) => changeUrl(e.target.value)}
        />
        <button type="button" className="btn" disabled={busy || url.trim() === ''} onClick={fetchFeed}>
          Fetch
        </button>
      </div>
      {error !== null && <p className="yd-import__error">{error}</p>}
      {episodes.length > 0 && (
        <div className="yd-import__episodes" role="group" aria-label="Episodes">
          {episodes.map((episode, i) => (
            <button
              key={`${episode.uid}-${i}`}
              type="button"
              className={
                episode === selected
                  ? 'yd-import__episode yd-import__episode--selected'
                  : 'yd-import__episode'
              }
              aria-pressed={episode === selected}
              onClick={() => void selectEpisode(episode)}
            >
              {episode.title}
            </button>
          ))}
        </div>
      )}
      {items.length > 0 && (
        <>
          <ul className="yd-import__items" aria-label="Items">
            {items.map((item, i) => (
              <li key={`${item.uid}-${i}`} className="yd-import__item">
                <label>
                  <input
                    type="checkbox"
                    className="checkbox"
                    checked={ticks.get(item.uid) === true}
                    onChange={() => flip(item.uid)}
                  />
                  <span className="yd-import__title">{item.title !== '' ? item.title : item.uid}</span>
                  <span className="yd-import__type">{item.mediatype}</span>
                  {inSession.has(item.uid) && (
                    <span className="import-item__in-session">in session ({inSession.get(item.uid)})</span>
                  )}
                </label>
              </li>
            ))}
          </ul>
          <button type="button" className="btn primary" disabled={busy} onClick={() => void importSelected()}>
            Import selected
          </button>
        </>
      )}
    </section>
  );
}
