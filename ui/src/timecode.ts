// Reading and writing the time texts the operator sees and types. Pure
// functions; no other module does its own timecode arithmetic.
//
//   timecode  HH:MM:SS:FF at 25 frames per second (hours take as many digits as needed)
//   clock     HH:MM:SS
//   duration  H:MM:SS
//   elapsed   M:SS, or H:MM:SS from one hour on

export const FRAME_RATE = 25;
const MAX_FRAME = FRAME_RATE - 1;

export interface ParsedTimecode {
  /** Whole seconds; not limited, may be negative. */
  readonly seconds: number;
  /** Frame number, 0 to 24. */
  readonly frames: number;
}

/** Anything with the two timecode fields of a result row. */
export interface TimeSpan {
  readonly start: string;
  readonly end: string;
}

/**
 * Reads one field: leading blanks, an optional sign and the digits after it;
 * the rest of the field is ignored ("05.5" is 5, "12abc" is 12). NaN when the
 * field has no leading digits.
 */
function readField(field: string): number {
  const m = /^\s*([+-]?\d+)/.exec(field);
  return m?.[1] === undefined ? Number.NaN : Number.parseInt(m[1], 10);
}

function readFields(text: string): number[] | null {
  const fields = text.split(':').map(readField);
  return fields.some(Number.isNaN) ? null : fields;
}

function fold(fields: readonly number[]): number {
  return fields.reduce((value, field) => value * 60 + field, 0);
}

function pad2(n: number): string {
  return String(n).padStart(2, '0');
}

function wholeNonNegative(seconds: number): number {
  return Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
}

function split(seconds: number): { h: number; m: number; s: number } {
  const total = wholeNonNegative(seconds);
  return { h: Math.floor(total / 3600), m: Math.floor((total % 3600) / 60), s: total % 60 };
}

/** Colon-separated whole numbers to whole seconds; 0 when any field is not a number. */
export function parseClock(text: string): number {
  const fields = readFields(text);
  return fields ? fold(fields) : 0;
}

/** HH:MM:SS; negative times come out as zero. */
export function formatClock(seconds: number): string {
  const { h, m, s } = split(seconds);
  return `${pad2(h)}:${pad2(m)}:${pad2(s)}`;
}

/** M:SS, or H:MM:SS from one hour on. */
export function formatElapsed(seconds: number): string {
  const { h, m, s } = split(seconds);
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

/** H:MM:SS with the hours unpadded. */
export function formatDuration(seconds: number): string {
  const { h, m, s } = split(seconds);
  return `${h}:${pad2(m)}:${pad2(s)}`;
}

/**
 * Whole seconds and a frame number. With four or more fields the last is the
 * frame; frames are limited to 0..24, never carried into the seconds.
 */
export function parseTimecode(text: string): ParsedTimecode {
  const fields = readFields(text);
  if (!fields) return { seconds: 0, frames: 0 };
  if (fields.length >= 4) {
    const frame = fields[fields.length - 1] ?? 0;
    return {
      seconds: fold(fields.slice(0, -1)),
      frames: Math.min(MAX_FRAME, Math.max(0, frame)),
    };
  }
  return { seconds: fold(fields), frames: 0 };
}

/** HH:MM:SS:FF; frames rounded down and limited to 0..24. */
export function formatTimecode(seconds: number, frames = 0): string {
  const f = Number.isFinite(frames) ? Math.min(MAX_FRAME, Math.max(0, Math.floor(frames))) : 0;
  return `${formatClock(seconds)}:${pad2(f)}`;
}

/** Fractional seconds to the nearest frame (halves upwards). */
export function secondsToTimecode(seconds: number): string {
  const n = Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds * FRAME_RATE + 0.5)) : 0;
  return formatTimecode(Math.floor(n / FRAME_RATE), n % FRAME_RATE);
}

/** Fractional seconds of a timecode text. */
export function timecodeToSeconds(text: string): number {
  const { seconds, frames } = parseTimecode(text);
  return seconds + frames / FRAME_RATE;
}

const EDIT_PATTERN = /^\d{1,2}(?::\d{1,2}){1,3}$/;

/**
 * The value of a timecode cell after the operator typed `text`: two to four
 * fields of one or two digits are normalised; anything else keeps `previous`.
 */
export function normaliseTimecodeEdit(text: string, previous: string): string {
  const trimmed = text.trim();
  if (!EDIT_PATTERN.test(trimmed)) return previous;
  const { seconds, frames } = parseTimecode(trimmed);
  return formatTimecode(seconds, frames);
}

/** Whole seconds from start to end; frames play no part; negative when end < start. */
export function rowDurationSeconds(row: TimeSpan): number {
  return parseTimecode(row.end).seconds - parseTimecode(row.start).seconds;
}

/** True when start <= seconds < end. */
export function rowCoversPlayhead(row: TimeSpan, seconds: number): boolean {
  return seconds >= timecodeToSeconds(row.start) && seconds < timecodeToSeconds(row.end);
}

/**
 * A timecode relative to the file's first frame shown in the programme's
 * time: `startTimecode` added, to the nearest frame (as the copy-out does).
 */
export function toProgrammeTimecode(fileTimecode: string, startTimecode: string): string {
  return secondsToTimecode(timecodeToSeconds(fileTimecode) + timecodeToSeconds(startTimecode));
}

/**
 * The file-relative timecode of a programme timecode, or null when it lies
 * before the programme's start (no frame of the file has that time).
 */
export function fromProgrammeTimecode(programmeTimecode: string, startTimecode: string): string | null {
  const seconds = timecodeToSeconds(programmeTimecode) - timecodeToSeconds(startTimecode);
  // Both lie on the frame grid; the tolerance absorbs the floating-point rest.
  if (seconds < -1e-6) return null;
  return secondsToTimecode(seconds);
}
