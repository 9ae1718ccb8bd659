// Choosing the broadcast and the asset files of a session.

import { invoke } from './bridge';
import { openDialog } from './platform';
import type { Project } from './types';

export const VIDEO_EXTENSIONS: readonly string[] = ['mp4', 'mov', 'm4v', 'mkv', 'webm', 'avi'];

export const MEDIA_EXTENSIONS: readonly string[] = [
  ...VIDEO_EXTENSIONS,
  'jpg',
  'jpeg',
  'png',
  'gif',
  'webp',
  'mp3',
  'wav',
  'aac',
  'm4a',
  'flac',
  'ogg',
  'opus',
  'aiff',
];

/** Text after the last "/" or "\"; the whole path when it has neither. */
export function baseName(path: string): string {
  const i = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  return i < 0 ? path : path.slice(i + 1);
}

/** Asks for one video file and makes it the broadcast; null when none was chosen. */
export async function pickBroadcast(sessionId: string): Promise<Project | null> {
  const answer = await openDialog({
    multiple: false,
    filters: [{ name: 'Video', extensions: VIDEO_EXTENSIONS }],
  });
  let path: string | undefined;
  if (typeof answer === 'string') path = answer;
  else if (answer !== null && answer.length === 1) path = answer[0];
  if (path === undefined) return null;
  return invoke('set_broadcast', { sessionId, path, displayName: baseName(path) });
}

/** Asks for media files and adds them as assets; null when none was chosen. */
export async function pickMediaFiles(sessionId: string): Promise<Project | null> {
  const answer = await openDialog({
    multiple: true,
    filters: [{ name: 'Media', extensions: MEDIA_EXTENSIONS }],
  });
  if (answer === null) return null;
  const paths = typeof answer === 'string' ? [answer] : answer;
  if (paths.length === 0) return null;
  return invoke('add_local_assets', { sessionId, paths });
}
