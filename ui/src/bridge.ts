// The one way the interface talks to the backend: named commands (a JSON
// object of arguments in, a JSON result or an error text out) and named
// events (a JSON payload). Both maps below are checked by the compiler, so a
// misspelt command, argument or payload field is a type error.
//
// Two transports carry them: the native window's message bridge, and, when the
// page runs in an ordinary browser against `tessavane --serve`, HTTP
// (POST /invoke/<name>, GET /events as an EventSource). Tests install a fake.

import type {
  AssetProblem,
  DownloadProgressPayload,
  Episode,
  MediaItem,
  Project,
  QueueSnapshot,
  ReportFormat,
  ReportRow,
  ResultRow,
  ScanEventPayload,
  ScanTerminatedPayload,
} from './types';

type NoArgs = Record<string, never>;

/** Every backend command: its arguments and its result. */
export interface Commands {
  list_sessions: { args: NoArgs; result: Project[] };
  get_session: { args: { id: string }; result: Project };
  create_session: { args: { name: string }; result: Project };
  rename_session: { args: { id: string; name: string }; result: Project };
  delete_session: { args: { id: string }; result: null };
  reset_session: { args: { id: string }; result: Project };
  set_broadcast: {
    args: { sessionId: string; path: string; displayName: string };
    result: Project;
  };
  add_local_assets: { args: { sessionId: string; paths: readonly string[] }; result: Project };
  remove_asset: { args: { sessionId: string; id: string }; result: Project };
  set_result_rows: { args: { sessionId: string; rows: readonly ResultRow[] }; result: Project };
  set_start_timecode: { args: { sessionId: string; timecode: string }; result: Project };
  set_asset_rights: {
    args: { sessionId: string; id: string; displayName: string; rechthebbende: string; fotobron: string };
    result: Project;
  };
  /** The report file's bytes, base64. */
  render_report: { args: { format: ReportFormat; rows: readonly ReportRow[] }; result: string };
  check_assets: { args: { sessionId: string }; result: AssetProblem[] };
  enqueue_scan: { args: { ids: readonly string[] }; result: null };
  cancel_queue: { args: NoArgs; result: null };
  yd_fetch_feed: { args: { url: string }; result: Episode[] };
  yd_fetch_episode: { args: { url: string }; result: MediaItem[] };
  yd_import: {
    args: { sessionId: string; episodeUid: string; items: readonly MediaItem[] };
    result: Project;
  };
  yd_retry_download: { args: { sessionId: string; id: string }; result: Project };
}

/** Every backend event and its payload. */
export interface Events {
  'scan://event': ScanEventPayload;
  'scan://terminated': ScanTerminatedPayload;
  'queue://state': QueueSnapshot;
  'download://progress': DownloadProgressPayload;
}

export type CommandName = keyof Commands;
export type EventName = keyof Events;
export type ArgsOf<K extends CommandName> = Commands[K]['args'];
export type ResultOf<K extends CommandName> = Commands[K]['result'];
export type Unlisten = () => void;

/** A failed command. `message` is the backend's error text, unchanged. */
export class CommandError extends Error {
  constructor(
    readonly command: string,
    text: string,
  ) {
    super(text);
    this.name = 'CommandError';
  }
}

/** The text to show for a failure of any kind. */
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return JSON.stringify(e);
  } catch {
    return String(e);
  }
}

/** What a transport must do; untyped, the typed layer sits above it. */
export interface Transport {
  /** Resolves with the result, rejects with a CommandError. */
  invoke(name: string, args: object): Promise<unknown>;
  /** Calls handler with each payload of the event until the returned function is called. */
  listen(name: string, handler: (payload: unknown) => void): Unlisten;
}

let current: Transport | null = null;

/** Replaces the transport (tests, and the start-up code). */
export function setTransport(t: Transport | null): void {
  current = t;
}

function transport(): Transport {
  if (!current) current = detectTransport();
  return current;
}

export function invoke<K extends CommandName>(name: K, args: ArgsOf<K>): Promise<ResultOf<K>> {
  return transport().invoke(name, args) as Promise<ResultOf<K>>;
}

export function listen<K extends EventName>(name: K, handler: (payload: Events[K]) => void): Unlisten {
  return transport().listen(name, handler as (payload: unknown) => void);
}

// ---------------------------------------------------------------------------
// Native window transport.

interface NativeMessageHandler {
  postMessage(message: unknown): Promise<unknown>;
}

interface NativeWindow {
  webkit?: { messageHandlers?: Record<string, NativeMessageHandler | undefined> };
  __tessavane_event?: (name: string, payload: unknown) => void;
}

/** Names the page and the native shell agree on. */
export const NATIVE = {
  handler: 'tessavane',
  /** Sent once the page's event listeners are in place. */
  ready: '__ready',
  /** window.__tessavane_event(name, payload) delivers each event. */
  eventHook: '__tessavane_event',
} as const;

export function nativeHandler(): NativeMessageHandler | null {
  if (typeof window === 'undefined') return null;
  return (window as unknown as NativeWindow).webkit?.messageHandlers?.[NATIVE.handler] ?? null;
}

/** Posts one message to the native bridge and decodes its answer. */
export async function postNative(cmd: string, args: object): Promise<unknown> {
  const h = nativeHandler();
  if (!h) throw new CommandError(cmd, 'native bridge unavailable');
  let answer: unknown;
  try {
    answer = await h.postMessage({ cmd, args });
  } catch (e) {
    throw new CommandError(cmd, errorText(e));
  }
  // The shell may answer with the compact JSON text or with the value itself.
  if (typeof answer === 'string') {
    try {
      return JSON.parse(answer) as unknown;
    } catch {
      return answer;
    }
  }
  return answer ?? null;
}

export function createNativeTransport(): Transport {
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  let readySent = false;
  const w = window as unknown as NativeWindow;
  w.__tessavane_event = (name, payload) => {
    const set = handlers.get(name);
    if (!set) return;
    let value = payload;
    if (typeof value === 'string') {
      try {
        value = JSON.parse(value) as unknown;
      } catch {
        /* a plain string payload stays as it is */
      }
    }
    for (const h of [...set]) h(value);
  };
  return {
    invoke: (name, args) => postNative(name, args),
    listen(name, handler) {
      let set = handlers.get(name);
      if (!set) handlers.set(name, (set = new Set()));
      set.add(handler);
      if (!readySent) {
        // The listeners of one start-up are made in one go; tell the shell
        // once they are all in place so that it releases held-back events.
        readySent = true;
        queueMicrotask(() => {
          postNative(NATIVE.ready, {}).catch(() => undefined);
        });
      }
      return () => {
        set.delete(handler);
      };
    },
  };
}

// ---------------------------------------------------------------------------
// HTTP transport for `tessavane --serve`.

/** The access token of the page's address, if any (the cookie normally carries it). */
export function pageToken(): string | null {
  if (typeof window === 'undefined') return null;
  return new URLSearchParams(window.location.search).get('token');
}

const KEEPALIVE_LIMIT = 48 * 1024;

export function createHttpTransport(base = ''): Transport {
  let source: EventSource | null = null;
  const attached = new Map<string, { set: Set<(p: unknown) => void>; fn: (e: MessageEvent) => void }>();

  function events(): EventSource {
    if (!source) {
      const token = pageToken();
      const url = `${base}/events${token ? `?token=${encodeURIComponent(token)}` : ''}`;
      source = new EventSource(url, { withCredentials: true });
    }
    return source;
  }

  return {
    async invoke(name, args) {
      const headers: Record<string, string> = { 'Content-Type': 'application/json' };
      const token = pageToken();
      if (token) headers.Authorization = `Bearer ${token}`;
      let res: Response;
      const body = JSON.stringify(args);
      try {
        res = await fetch(`${base}/invoke/${encodeURIComponent(name)}`, {
          method: 'POST',
          headers,
          body,
          credentials: 'same-origin',
          // A save sent as the page goes away must outlive it; the browser
          // allows that only for small bodies (64 KiB in flight in all).
          keepalive: name === 'set_result_rows' && body.length < KEEPALIVE_LIMIT,
        });
      } catch (e) {
        throw new CommandError(name, errorText(e));
      }
      const text = await res.text();
      let value: unknown;
      try {
        value = text === '' ? null : (JSON.parse(text) as unknown);
      } catch {
        value = text;
      }
      if (!res.ok) throw new CommandError(name, typeof value === 'string' ? value : text);
      return value;
    },
    listen(name, handler) {
      let entry = attached.get(name);
      if (!entry) {
        const set = new Set<(p: unknown) => void>();
        const fn = (e: MessageEvent) => {
          let payload: unknown;
          try {
            payload = JSON.parse(String(e.data)) as unknown;
          } catch {
            return;
          }
          for (const h of [...set]) h(payload);
        };
        entry = { set, fn };
        attached.set(name, entry);
        events().addEventListener(name, fn as EventListener);
      }
      entry.set.add(handler);
      const e = entry;
      return () => {
        e.set.delete(handler);
      };
    },
  };
}

function detectTransport(): Transport {
  return nativeHandler() ? createNativeTransport() : createHttpTransport();
}

// ---------------------------------------------------------------------------
// Still frames for the evidence beside the player.

/** One picture: a session's broadcast, or one of its assets, at a time. */
export interface FrameRequest {
  readonly sessionId: string;
  readonly source: 'broadcast' | 'asset';
  /** The asset's id when `source` is "asset". */
  readonly assetId?: string;
  /** Absolute path of the file (the broadcast's or the asset's `localPath`). */
  readonly path: string;
  /** Seconds into the file. */
  readonly seconds: number;
}

/** The URL of the picture, or null where the backend serves no frames. */
export type FrameRoute = (request: FrameRequest) => string | null;

// Without a frame route the page decodes the media itself (a paused video
// element at the time), which works for what the web view can play.
let frameRoute: FrameRoute = () => null;

/** The URL of a still frame, or null when the page must make the picture itself. */
export function frameUrl(request: FrameRequest): string | null {
  return frameRoute(request);
}

/** Sets where frames come from (start-up, tests). */
export function setFrameRoute(route: FrameRoute): void {
  frameRoute = route;
}
