// The records the backend sends and accepts, in their JSON form. Every record
// is read-only: a change is a new record, made by the backend or by a pure
// update function.

export type MediaType = 'video' | 'photo' | 'audio';
export type AssetSource = 'local' | 'yarrowdesk';
export type AssetStatus = 'pending' | 'downloading' | 'ready' | 'error';
export type SessionStatus = 'idle' | 'done' | 'error';

export interface Broadcast {
  readonly path: string;
  readonly displayName: string;
}

export interface YdRef {
  readonly episodeUid: string;
  readonly itemUid: string;
}

export interface Asset {
  readonly id: string;
  readonly displayName: string;
  readonly mediatype: MediaType;
  readonly source: AssetSource;
  readonly localPath: string | null;
  readonly remoteUrl: string | null;
  readonly status: AssetStatus;
  readonly yarrowdesk: YdRef | null;
  /** Rights holder, from the rundown service; empty for local files. */
  readonly rechthebbende: string;
  /** Credit (source) of the material, from the rundown service; empty for local files. */
  readonly fotobron: string;
}

/** One element of the scanner's result. */
export interface Block {
  /** displayName of the asset found. */
  readonly asset: string;
  readonly type: string;
  /** Position in the broadcast, "H:MM:SS" style colon-separated whole numbers. */
  readonly start: string;
  /** Whole seconds. */
  readonly duration: number;
  /** Where in the asset the use begins, in seconds; when the scanner reports it. */
  readonly assetStart?: number;
  /** How well the block matched, when the scanner reports it. */
  readonly score?: number;
}

export interface ResultRow {
  readonly id: string;
  readonly start: string;
  readonly end: string;
  readonly reference: string;
  readonly description: string;
  readonly type: string;
  readonly rightholder: string;
  /** Where in the asset the use begins, in seconds; absent when unknown. */
  readonly assetStart?: number;
  /** The operator has confirmed the row; absent (never false) otherwise. */
  readonly checked?: boolean;
}

/** One line of a saved report, as the copy-out shows it (render_report). */
export interface ReportRow {
  /** Programme timecode. */
  readonly start: string;
  readonly end: string;
  /** Whole seconds. */
  readonly duration: number;
  readonly reference: string;
  readonly description: string;
  /** The type's label ("Video", "Foto", "Audio"). */
  readonly type: string;
  readonly rightholder: string;
}

export type ReportFormat = 'csv' | 'xlsx';

/** An asset the last scan could not use, as the scanner named it. */
export interface SkippedAsset {
  readonly id: string;
  readonly asset: string;
  readonly reason: string;
}

/** Why a media file cannot be scanned (answer of check_assets). */
export interface AssetProblem {
  readonly id: string;
  readonly problem: string;
}

/** One scan session, exactly as list_sessions / get_session return it. */
export interface Project {
  readonly version: number;
  readonly projectId: string;
  readonly name: string;
  readonly status: SessionStatus;
  readonly broadcast?: Broadcast | null;
  readonly assets: readonly Asset[];
  readonly lastResult?: readonly Block[] | null;
  readonly resultRows?: readonly ResultRow[] | null;
  readonly startTimecode?: string;
  /** The assets the last scan skipped; absent when none were. */
  readonly skipped?: readonly SkippedAsset[] | null;
}

/** Payload of "queue://state". */
export interface QueueSnapshot {
  readonly active: string | null;
  readonly done: readonly string[];
  readonly remaining: readonly string[];
  readonly total: number;
}

export const EMPTY_QUEUE: QueueSnapshot = { active: null, done: [], remaining: [], total: 0 };

/**
 * Payload of "scan://event": one line of scanner output (any JSON value; an
 * object carries the session id). Fields are read defensively.
 */
export type ScanEventPayload =
  | {
      readonly sessionId?: string;
      readonly type?: string;
      readonly percent?: number;
      readonly status?: string;
      readonly message?: string;
      readonly level?: string;
      readonly data?: readonly Block[];
      readonly [key: string]: unknown;
    }
  | string
  | number
  | boolean
  | null
  | readonly unknown[];

/** Payload of "scan://terminated". */
export interface ScanTerminatedPayload {
  readonly sessionId: string;
  readonly code?: number | null;
}

/** Payload of "download://progress". */
export interface DownloadProgressPayload {
  readonly id: string;
  readonly index: number;
  readonly status: 'downloading' | 'ready' | 'error';
  readonly total: number;
  readonly message?: string;
}

/** An episode of a rundown feed. */
export interface Episode {
  readonly uid: string;
  readonly title: string;
  readonly url: string;
}

/** An importable media item of an episode. */
export interface MediaItem {
  readonly uid: string;
  readonly title: string;
  readonly mediatype: MediaType;
  readonly proxyUrl: string;
  readonly extension: string;
  readonly rechthebbende: string;
  readonly fotobron: string;
}

/** What the interface knows about one session's scan, from the scan events. */
export interface ScanState {
  readonly running: boolean;
  /** Last progress percentage, shown as received. */
  readonly percent: number;
  /** Last status line. */
  readonly status: string;
  /** Blocks of the last "result" message. */
  readonly blocks: readonly Block[] | null;
  /** Why the scan failed. */
  readonly error: string | null;
}

export const INITIAL_SCAN_STATE: ScanState = {
  running: false,
  percent: 0,
  status: '',
  blocks: null,
  error: null,
};

/** The screen the app shows. */
export type Screen = { readonly kind: 'overview' } | { readonly kind: 'editor'; readonly sessionId: string };
