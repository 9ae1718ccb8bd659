// The facilities of the page's host besides commands and events: the
// open-file dialog, file drops on the window, the URL of a local media file,
// the clipboard, local storage and yes/no questions. Like the bridge it has a
// native-window form, a browser form (for `tessavane --serve`) and a fake
// for tests (setPlatform).

import { createHttpTransport, invoke, listen as listenRaw, nativeHandler, postNative, setFrameRoute } from './bridge';
import type { FrameRoute } from './bridge';
import type { ReportFormat, ReportRow } from './types';

export interface FileFilter {
  readonly name: string;
  readonly extensions: readonly string[];
}

export interface OpenDialogOptions {
  readonly multiple: boolean;
  readonly filters: readonly FileFilter[];
}

/** Nothing (cancelled), one path, or a list of paths. */
export type DialogAnswer = string | readonly string[] | null;

export interface Platform {
  openDialog(opts: OpenDialogOptions): Promise<DialogAnswer>;
  /** Calls handler with the absolute paths of each drop on the window. */
  onFileDrop(handler: (paths: readonly string[]) => void): () => void;
  /** URL by which the page loads the local file at an absolute path. */
  assetUrl(path: string): string;
  /** Rejects when the clipboard refuses. */
  writeClipboard(text: string): Promise<void>;
  storageGet(key: string): string | null;
  storageSet(key: string, value: string): void;
  storageRemove(key: string): void;
  /** The plain OK/Cancel question; true on OK. */
  confirm(question: string): boolean;
  /**
   * Saves a report file: the native save dialog in the window, a download in
   * a browser. Resolves with where it went (path or file name), null when
   * the operator cancelled; rejects with the backend's text.
   */
  saveReport(format: ReportFormat, fileName: string, rows: readonly ReportRow[]): Promise<string | null>;
}

/** Names the page and the native shell agree on (see docs/shell.md). */
export const NATIVE_PLATFORM = {
  openDialog: '__dialog_open',
  mediaBase: '__media_base',
  saveReport: '__save_report',
  dropEvent: 'window://drop',
} as const;

declare global {
  interface Window {
    /** Test hook: answers the open-file dialog in browser mode. */
    __tessavaneDialog?: (opts: OpenDialogOptions) => Promise<DialogAnswer> | DialogAnswer;
  }
}

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

const common = {
  async writeClipboard(text: string): Promise<void> {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
    throw new Error('clipboard unavailable');
  },
  storageGet(key: string): string | null {
    try {
      return storage()?.getItem(key) ?? null;
    } catch {
      return null;
    }
  },
  storageSet(key: string, value: string): void {
    try {
      storage()?.setItem(key, value);
    } catch {
      /* storage full or refused: the value is simply not kept */
    }
  },
  storageRemove(key: string): void {
    try {
      storage()?.removeItem(key);
    } catch {
      /* nothing to do */
    }
  },
  confirm(question: string): boolean {
    return window.confirm(question);
  },
};

const REPORT_TYPES: Readonly<Record<ReportFormat, string>> = {
  csv: 'text/csv',
  xlsx: 'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
};

/** Browser form of saveReport: the backend renders the file, the browser downloads it. */
async function downloadReport(
  format: ReportFormat,
  fileName: string,
  rows: readonly ReportRow[],
): Promise<string> {
  const base64 = await invoke('render_report', { format, rows });
  const binary = atob(base64);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  const url = URL.createObjectURL(new Blob([bytes], { type: REPORT_TYPES[format] }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return fileName;
}

function normaliseAnswer(a: unknown): DialogAnswer {
  if (typeof a === 'string') return a;
  if (Array.isArray(a)) return a.filter((p): p is string => typeof p === 'string');
  return null;
}

/**
 * Browser form (`tessavane --serve`): media through the server's media route
 * (mediaBase, e.g. "/TOKEN/media"), the dialog through a test hook or a prompt.
 */
export function createBrowserPlatform(mediaBase = '/media'): Platform {
  return {
    ...common,
    async openDialog(opts) {
      if (window.__tessavaneDialog) return normaliseAnswer(await window.__tessavaneDialog(opts));
      const text = window.prompt(opts.multiple ? 'Paths of the files, one per line' : 'Path of the file', '');
      if (text === null) return null;
      const paths = text
        .split('\n')
        .map((l) => l.trim())
        .filter((l) => l !== '');
      if (paths.length === 0) return null;
      return opts.multiple ? paths : (paths[0] ?? null);
    },
    onFileDrop() {
      // A browser does not reveal the paths of dropped files; only keep it from
      // navigating away to the dropped file.
      const stop = (e: DragEvent) => e.preventDefault();
      window.addEventListener('dragover', stop);
      window.addEventListener('drop', stop);
      return () => {
        window.removeEventListener('dragover', stop);
        window.removeEventListener('drop', stop);
      };
    },
    assetUrl(path) {
      return `${mediaBase}?path=${encodeURIComponent(path)}`;
    },
    saveReport: downloadReport,
  };
}

/** Native form; mediaBase comes from the shell at start-up (initPlatform). */
export function createNativePlatform(mediaBase: string): Platform {
  return {
    ...common,
    async openDialog(opts) {
      const filter = opts.filters[0];
      return normaliseAnswer(
        await postNative(NATIVE_PLATFORM.openDialog, {
          multiple: opts.multiple,
          filterName: filter?.name ?? '',
          extensions: filter?.extensions ?? [],
        }),
      );
    },
    onFileDrop(handler) {
      const stop = (e: DragEvent) => e.preventDefault();
      window.addEventListener('dragover', stop);
      window.addEventListener('drop', stop);
      const unlisten = listenRaw(NATIVE_PLATFORM.dropEvent as never, (payload: unknown) => {
        const paths = (payload as { paths?: unknown } | null)?.paths;
        if (Array.isArray(paths)) handler(paths.filter((p): p is string => typeof p === 'string'));
      });
      return () => {
        unlisten();
        window.removeEventListener('dragover', stop);
        window.removeEventListener('drop', stop);
      };
    },
    assetUrl(path) {
      return `${mediaBase}?path=${encodeURIComponent(path)}`;
    },
    async saveReport(format, fileName, rows) {
      const answer = await postNative(NATIVE_PLATFORM.saveReport, { format, fileName, rows });
      return typeof answer === 'string' ? answer : null;
    },
  };
}

let current: Platform | null = null;

/** Chooses the platform for where the page runs; call once before the first render. */
export async function initPlatform(): Promise<Platform> {
  const native = nativeHandler() !== null;
  let base: string | null = null;
  try {
    const answer = native
      ? await postNative(NATIVE_PLATFORM.mediaBase, {})
      : await createHttpTransport().invoke(NATIVE_PLATFORM.mediaBase, {});
    if (typeof answer === 'string') base = answer;
  } catch {
    /* previews and the player will fail to load and say so */
  }
  const mediaBase = native ? (base ?? '') : (base ?? '/media');
  current = native ? createNativePlatform(mediaBase) : createBrowserPlatform(mediaBase);
  if (base !== null) setFrameRoute(stillFrameRoute(mediaBase));
  return current;
}

export function platform(): Platform {
  if (!current) current = nativeHandler() ? createNativePlatform('') : createBrowserPlatform();
  return current;
}

/** Replaces the platform (tests). */
export function setPlatform(p: Platform | null): void {
  current = p;
}

// Convenience wrappers used by the components.
export const openDialog = (opts: OpenDialogOptions) => platform().openDialog(opts);
export const onFileDrop = (handler: (paths: readonly string[]) => void) => platform().onFileDrop(handler);
export const assetUrl = (path: string) => platform().assetUrl(path);
export const writeClipboard = (text: string) => platform().writeClipboard(text);
export const storageGet = (key: string) => platform().storageGet(key);
export const storageSet = (key: string, value: string) => platform().storageSet(key, value);
export const storageRemove = (key: string) => platform().storageRemove(key);
export const confirmQuestion = (question: string) => platform().confirm(question);
export const saveReport = (format: ReportFormat, fileName: string, rows: readonly ReportRow[]) =>
  platform().saveReport(format, fileName, rows);

/** Still frames from the backend's media server: `{base}/frame?session&path&t`. */
export function stillFrameRoute(mediaBase: string): FrameRoute {
  return (r) =>
    `${mediaBase}/frame?session=${encodeURIComponent(r.sessionId)}` +
    `&path=${encodeURIComponent(r.path)}&t=${Math.max(0, r.seconds).toFixed(3)}`;
}
