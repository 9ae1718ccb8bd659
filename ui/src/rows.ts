// Result rows: building them from scanner blocks, row ids, the tab-separated
// copy-out, and the keyboard map of the broadcast player. Pure functions only.
import {
  formatDuration,
  formatTimecode,
  parseClock,
  rowDurationSeconds,
  secondsToTimecode,
  timecodeToSeconds,
} from './timecode';
import type { Asset, Block, MediaType, ResultRow } from './types';

/** Labels of the row types, in the order the type choice offers them. */
export const TYPE_LABELS: readonly (readonly [MediaType, string])[] = [
  ['video', 'Video'],
  ['photo', 'Foto'],
  ['audio', 'Audio'],
];

export function typeLabel(type: string): string {
  const hit = TYPE_LABELS.find(([value]) => value === type);
  return hit ? hit[1] : '';
}

let rowCount = 0;

/**
 * The next row id "row-{n}". The count runs for the whole interface; numbers
 * whose id is in `taken` (the ids of the rows on screen) are passed over.
 */
export function nextRowId(taken: ReadonlySet<string> = new Set()): string {
  for (;;) {
    rowCount += 1;
    const id = `row-${rowCount}`;
    if (!taken.has(id)) return id;
  }
}

/** Starts the row count again at 0. For tests. */
export function resetRowIds(): void {
  rowCount = 0;
}

/**
 * One row per block, in block order. Reference and rightholder come from the
 * first asset whose displayName is the block's asset; both stay empty when
 * there is none.
 */
export function blocksToRows(
  blocks: readonly Block[],
  assets: readonly Asset[],
  taken: ReadonlySet<string> = new Set(),
): ResultRow[] {
  const byName = new Map<string, Asset>();
  for (const asset of assets) {
    if (!byName.has(asset.displayName)) byName.set(asset.displayName, asset);
  }
  return blocks.map((block) => {
    const s = parseClock(block.start);
    const asset = byName.get(block.asset);
    return {
      id: nextRowId(taken),
      start: formatTimecode(s, 0),
      end: formatTimecode(s + block.duration, 0),
      reference: asset?.fotobron ?? '',
      description: block.asset,
      type: block.type,
      rightholder: asset?.rechthebbende ?? '',
      // Where in the asset the use begins, when the scanner said so.
      ...(typeof block.assetStart === 'number' ? { assetStart: block.assetStart } : {}),
    };
  });
}

function tsvField(text: string): string {
  return /[\t"\n\r]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

/**
 * The copy-out text: one line per row, seven tab-separated fields, start and
 * end shifted by `startTimecode`, a line feed after every row, no header.
 */
export function rowsToTsv(rows: readonly ResultRow[], startTimecode: string): string {
  const offset = timecodeToSeconds(startTimecode);
  return rows
    .map((row) => {
      const fields = [
        secondsToTimecode(timecodeToSeconds(row.start ?? '') + offset),
        secondsToTimecode(timecodeToSeconds(row.end ?? '') + offset),
        formatDuration(rowDurationSeconds({ start: row.start ?? '', end: row.end ?? '' })),
        row.reference ?? '',
        row.description ?? '',
        typeLabel(row.type ?? ''),
        row.rightholder ?? '',
      ];
      return fields.map(tsvField).join('\t') + '\n';
    })
    .join('');
}

// ---- Rows against results ----

/**
 * A short fingerprint of a scanner result, to tell later whether the rows on
 * file were built from it.
 */
export function resultFingerprint(blocks: readonly Block[]): string {
  const text = JSON.stringify(blocks.map((b) => [b.asset, b.type, b.start, b.duration]));
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${blocks.length}:${hash.toString(16).padStart(8, '0')}`;
}

/**
 * Whether `rows` still say what rows built from `blocks` would say in the
 * fields a result decides (start, end, description, type), row by row.
 */
export function rowsFollowBlocks(rows: readonly ResultRow[], blocks: readonly Block[]): boolean {
  if (rows.length !== blocks.length) return false;
  return blocks.every((block, i) => {
    const row = rows[i];
    const s = parseClock(block.start);
    return (
      row !== undefined &&
      row.start === formatTimecode(s, 0) &&
      row.end === formatTimecode(s + block.duration, 0) &&
      row.description === block.asset &&
      row.type === block.type
    );
  });
}

// ---- Player keyboard ----

export type PlayerAction =
  | { readonly kind: 'play' }
  | { readonly kind: 'pause' }
  | { readonly kind: 'step'; readonly seconds: number };

export interface KeyPress {
  readonly key: string;
  readonly altKey: boolean;
  readonly ctrlKey: boolean;
  readonly metaKey: boolean;
}

export const FRAME_SECONDS = 1 / 25;

/** The player action of a key press, or null for keys the player leaves alone. */
export function keyToPlayerAction(press: KeyPress): PlayerAction | null {
  switch (press.key) {
    case 'ArrowUp':
      return { kind: 'play' };
    case 'ArrowDown':
      return { kind: 'pause' };
    case 'ArrowLeft':
    case 'ArrowRight': {
      const size = press.metaKey || press.ctrlKey ? 10 : press.altKey ? FRAME_SECONDS : 2;
      return {
        kind: 'step',
        seconds: press.key === 'ArrowLeft' ? -size : size,
      };
    }
    default:
      return null;
  }
}

/**
 * The position after a step: within 0 and `duration`, without an upper limit
 * while the duration is not known (NaN, Infinity or undefined).
 */
export function steppedPosition(current: number, step: number, duration?: number): number {
  const next = Math.max(0, current + step);
  return duration !== undefined && Number.isFinite(duration) ? Math.min(next, duration) : next;
}

const NON_TEXT_INPUTS = new Set([
  'button',
  'checkbox',
  'color',
  'file',
  'hidden',
  'image',
  'radio',
  'range',
  'reset',
  'submit',
]);

/**
 * Whether a key press from `target` belongs to what the operator is typing:
 * text fields, text areas, selection lists and editable content.
 */
export function isTypingTarget(target: EventTarget | null): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as HTMLElement;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !NON_TEXT_INPUTS.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  if (el.isContentEditable) return true;
  const editable = el.closest('[contenteditable]');
  return editable !== null && editable.getAttribute('contenteditable') !== 'false';
}
