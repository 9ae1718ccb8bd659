// A stand-in for the backend and the host, for component tests. It keeps
// sessions in memory and answers the session commands the way the backend
// does; any command can be overridden with handle(). Events are sent with
// emit(). Every call is recorded.
//
//   const fake = installFakeBridge({ sessions: [makeProject({ name: 'News' })] });
//   render(<App />);
//   fake.emit('queue://state', { active: id, done: [], remaining: [], total: 1 });
//   expect(fake.callsOf('enqueue_scan')).toEqual([{ ids: [id] }]);

import {
  CommandError,
  setTransport,
  type ArgsOf,
  type CommandName,
  type EventName,
  type Events,
  type ResultOf,
  type Transport,
} from '../bridge';
import { setPlatform, type DialogAnswer, type OpenDialogOptions, type Platform } from '../platform';
import type { Asset, MediaType, Project, ReportFormat, ReportRow } from '../types';

type Handler<K extends CommandName> = (args: ArgsOf<K>) => ResultOf<K> | Promise<ResultOf<K>>;

export interface RecordedCall {
  readonly name: CommandName;
  readonly args: unknown;
}

let idCounter = 0;
function newId(prefix: string): string {
  idCounter += 1;
  return `${prefix}-${idCounter}`;
}

export function makeAsset(fields: Partial<Asset> = {}): Asset {
  return {
    id: newId('asset'),
    displayName: 'clip.mp4',
    mediatype: 'video',
    source: 'local',
    localPath: '/media/clip.mp4',
    remoteUrl: null,
    status: 'ready',
    yarrowdesk: null,
    rechthebbende: '',
    fotobron: '',
    ...fields,
  };
}

export function makeProject(fields: Partial<Project> = {}): Project {
  return {
    version: 1,
    projectId: newId('session'),
    name: 'Session',
    status: 'idle',
    broadcast: null,
    assets: [],
    lastResult: null,
    resultRows: null,
    startTimecode: '00:00:00:00',
    ...fields,
  };
}

/** A session that can be scanned: it has a broadcast and a ready asset. */
export function makeScannable(fields: Partial<Project> = {}): Project {
  return makeProject({
    broadcast: { path: '/media/show.mp4', displayName: 'show.mp4' },
    assets: [makeAsset()],
    ...fields,
  });
}

function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? path : path.slice(i + 1);
}

function guessMediatype(path: string): MediaType {
  const ext = path.slice(path.lastIndexOf('.') + 1).toLowerCase();
  if (['mp3', 'wav', 'aac', 'm4a', 'ogg', 'flac', 'opus', 'aiff'].includes(ext)) return 'audio';
  if (['mp4', 'mov', 'm4v', 'mkv', 'avi', 'webm'].includes(ext)) return 'video';
  return 'photo';
}

export interface FakePlatform extends Platform {
  /** Answers given to the next open-file dialogs, in order (null when none is left). */
  readonly dialogAnswers: DialogAnswer[];
  readonly dialogCalls: OpenDialogOptions[];
  /** Answers to the next questions, in order (true when none is left). */
  readonly confirmAnswers: boolean[];
  readonly questions: string[];
  readonly clipboard: string[];
  clipboardRefuses: boolean;
  readonly storage: Map<string, string>;
  /** Simulates a drop of files on the window. */
  drop(paths: readonly string[]): void;
  /** Every report saved, in order; the answer is the file name (null: cancelled when saveCancels). */
  readonly savedReports: { format: ReportFormat; fileName: string; rows: readonly ReportRow[] }[];
  saveCancels: boolean;
}

export interface FakeBridge {
  readonly transport: Transport;
  readonly platform: FakePlatform;
  /** The sessions the fake backend holds, in list order. */
  sessions: Project[];
  readonly calls: RecordedCall[];
  callsOf<K extends CommandName>(name: K): ArgsOf<K>[];
  /** Replaces the answer of one command. Throw a CommandError (or a string) to fail it. */
  handle<K extends CommandName>(name: K, fn: Handler<K>): void;
  /** Makes one command fail with the text. */
  fail(name: CommandName, text: string): void;
  emit<K extends EventName>(name: K, payload: Events[K]): void;
  listenerCount(name: EventName): number;
}

export function createFakeBridge(init: { sessions?: Project[] } = {}): FakeBridge {
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  const overrides = new Map<string, (args: never) => unknown>();
  const calls: RecordedCall[] = [];

  const fake: FakeBridge = {
    sessions: [...(init.sessions ?? [])],
    calls,
    transport: null as unknown as Transport,
    platform: null as unknown as FakePlatform,
    callsOf: <K extends CommandName>(name: K) =>
      calls.filter((c) => c.name === name).map((c) => c.args as ArgsOf<K>),
    handle(name, fn) {
      overrides.set(name, fn as (args: never) => unknown);
    },
    fail(name, text) {
      overrides.set(name, () => {
        throw new CommandError(name, text);
      });
    },
    emit(name, payload) {
      for (const h of [...(listeners.get(name) ?? [])]) h(payload);
    },
    listenerCount: (name) => listeners.get(name)?.size ?? 0,
  };

  const find = (id: string): Project => {
    const p = fake.sessions.find((s) => s.projectId === id);
    if (!p) throw new CommandError('', 'unknown session');
    return p;
  };
  const change = (id: string, f: (p: Project) => Project): Project => {
    const p = f(find(id));
    fake.sessions = fake.sessions.map((s) => (s.projectId === id ? p : s));
    return p;
  };

  const defaults: { [K in CommandName]: Handler<K> } = {
    list_sessions: () => fake.sessions,
    get_session: ({ id }) => find(id),
    create_session: ({ name }) => {
      const p = makeProject({ name });
      fake.sessions = [...fake.sessions, p];
      return p;
    },
    rename_session: ({ id, name }) => change(id, (p) => ({ ...p, name })),
    delete_session: ({ id }) => {
      fake.sessions = fake.sessions.filter((s) => s.projectId !== id);
      return null;
    },
    reset_session: ({ id }) =>
      change(id, (p) => ({ ...p, status: 'idle', lastResult: null, resultRows: null, skipped: null })),
    set_broadcast: ({ sessionId, path, displayName }) =>
      change(sessionId, (p) => ({ ...p, broadcast: { path, displayName } })),
    add_local_assets: ({ sessionId, paths }) =>
      change(sessionId, (p) => ({
        ...p,
        assets: [
          ...p.assets,
          ...paths.map((path) =>
            makeAsset({
              displayName: baseName(path) || 'file',
              localPath: path,
              mediatype: guessMediatype(path),
            }),
          ),
        ],
      })),
    remove_asset: ({ sessionId, id }) =>
      change(sessionId, (p) => ({ ...p, assets: p.assets.filter((a) => a.id !== id) })),
    set_result_rows: ({ sessionId, rows }) => change(sessionId, (p) => ({ ...p, resultRows: rows })),
    set_start_timecode: ({ sessionId, timecode }) =>
      change(sessionId, (p) => ({ ...p, startTimecode: timecode })),
    set_asset_rights: ({ sessionId, id, displayName, rechthebbende, fotobron }) => {
      const old = find(sessionId).assets.find((a) => a.id === id);
      if (!old) throw new CommandError('set_asset_rights', 'unknown asset');
      return change(sessionId, (p) => ({
        ...p,
        assets: p.assets.map((a) => (a.id === id ? { ...a, displayName, rechthebbende, fotobron } : a)),
        lastResult:
          p.lastResult?.map((b) => (b.asset === old.displayName ? { ...b, asset: displayName } : b)) ?? null,
      }));
    },
    render_report: ({ format }) => btoa(`${format} report`),
    enqueue_scan: () => null,
    cancel_queue: () => null,
    yd_fetch_feed: () => [],
    yd_fetch_episode: () => [],
    yd_import: ({ sessionId }) => find(sessionId),
    check_assets: ({ sessionId }) => (find(sessionId), []),
    yd_retry_download: ({ sessionId }) => find(sessionId),
  };

  const transport: Transport = {
    async invoke(name, args) {
      calls.push({ name: name as CommandName, args });
      const fn = (overrides.get(name) ?? defaults[name as CommandName]) as
        ((a: unknown) => unknown) | undefined;
      if (!fn) throw new CommandError(name, `unknown command ${name}`);
      try {
        // Answers are copies, as from a real backend.
        return structuredClone(await fn(args));
      } catch (e) {
        if (e instanceof CommandError) throw new CommandError(name, e.message);
        throw new CommandError(name, typeof e === 'string' ? e : String(e));
      }
    },
    listen(name, handler) {
      let set = listeners.get(name);
      if (!set) listeners.set(name, (set = new Set()));
      set.add(handler);
      return () => {
        set.delete(handler);
      };
    },
  };

  const dropHandlers = new Set<(paths: readonly string[]) => void>();
  const platform: FakePlatform = {
    dialogAnswers: [],
    dialogCalls: [],
    confirmAnswers: [],
    questions: [],
    clipboard: [],
    clipboardRefuses: false,
    storage: new Map(),
    async openDialog(opts) {
      platform.dialogCalls.push(opts);
      return platform.dialogAnswers.shift() ?? null;
    },
    onFileDrop(handler) {
      dropHandlers.add(handler);
      return () => {
        dropHandlers.delete(handler);
      };
    },
    drop(paths) {
      for (const h of [...dropHandlers]) h(paths);
    },
    assetUrl: (path) => `media://${path}`,
    async writeClipboard(text) {
      if (platform.clipboardRefuses) throw new Error('clipboard refused');
      platform.clipboard.push(text);
    },
    storageGet: (key) => platform.storage.get(key) ?? null,
    storageSet: (key, value) => {
      platform.storage.set(key, value);
    },
    storageRemove: (key) => {
      platform.storage.delete(key);
    },
    confirm(question) {
      platform.questions.push(question);
      return platform.confirmAnswers.shift() ?? true;
    },
    savedReports: [],
    saveCancels: false,
    async saveReport(format, fileName, rows) {
      if (platform.saveCancels) return null;
      platform.savedReports.push({ format, fileName, rows });
      return fileName;
    },
  };

  Object.assign(fake, { transport, platform });
  return fake;
}

/** Creates a fake and makes it the bridge and platform of the interface. */
export function installFakeBridge(init: { sessions?: Project[] } = {}): FakeBridge {
  const fake = createFakeBridge(init);
  setTransport(fake.transport);
  setPlatform(fake.platform);
  return fake;
}

/** A promise with its resolve and reject at hand, to hold an answer back. */
export function deferred<T>(): {
  promise: Promise<T>;
  resolve: (value: T) => void;
  reject: (reason: unknown) => void;
} {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}
