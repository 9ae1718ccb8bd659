// Every result row as a mark over the broadcast's length, coloured by type,
// with the playhead: where the material sits and where rows overlap. The
// marks are drawn on one canvas, so that thousands of rows stay cheap.
import { useEffect, useMemo, useRef, useState } from 'react';
import type { MouseEvent } from 'react';
import { typeLabel } from './rows';
import { timecodeToSeconds } from './timecode';
import type { ResultRow } from './types';

/** Rows that overlap go to separate lanes, up to this many. */
export const MAX_LANES = 4;

export interface TimelineMark {
  readonly id: string;
  readonly start: number;
  readonly end: number;
  readonly lane: number;
  readonly type: string;
}

// Rows are immutable: the seconds of a row are read once, not at every edit
// of another row.
const spans = new WeakMap<ResultRow, { start: number; end: number }>();
function spanOf(row: ResultRow): { start: number; end: number } {
  let span = spans.get(row);
  if (!span) {
    const start = timecodeToSeconds(row.start);
    span = { start, end: Math.max(start, timecodeToSeconds(row.end)) };
    spans.set(row, span);
  }
  return span;
}

function sameMarks(a: readonly TimelineMark[], b: readonly TimelineMark[]): boolean {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    const x = a[i]!;
    const y = b[i]!;
    if (x.id !== y.id || x.start !== y.start || x.end !== y.end || x.lane !== y.lane || x.type !== y.type)
      return false;
  }
  return true;
}

/** What the strip says of a row under the pointer; `showTime` gives a time as the table shows it. */
export function markTitle(row: ResultRow, showTime: (timecode: string) => string = (t) => t): string {
  return `${row.description || typeLabel(row.type) || 'Row'} · ${showTime(row.start)}–${showTime(row.end)}`;
}

/**
 * Places the rows on lanes: each row, in order of its start, takes the first
 * lane whose last mark has ended; rows that find none share the last lane.
 */
export function layoutMarks(rows: readonly ResultRow[]): TimelineMark[] {
  const spans = rows.map((row) => ({ row, ...spanOf(row) }));
  const order = [...spans].sort((a, b) => a.start - b.start || a.end - b.end);
  const laneEnds: number[] = [];
  const laneOf = new Map<string, number>();
  for (const { row, start, end } of order) {
    let lane = laneEnds.findIndex((e) => e <= start);
    if (lane < 0) lane = laneEnds.length < MAX_LANES ? laneEnds.length : MAX_LANES - 1;
    laneEnds[lane] = Math.max(laneEnds[lane] ?? 0, end);
    laneOf.set(row.id, lane);
  }
  return spans.map(({ row, start, end }) => ({
    id: row.id,
    start,
    end,
    lane: laneOf.get(row.id) ?? 0,
    type: row.type,
  }));
}

/**
 * The length the strip stands for: the broadcast's duration, stretched to
 * the last row's end should a row reach beyond it.
 */
export function timelineLength(marks: readonly TimelineMark[], duration: number | null): number {
  const lastEnd = Math.max(0, ...marks.map((m) => m.end));
  return Math.max(1, lastEnd, duration ?? 0);
}

/** Vertical layout of the strip, in CSS pixels. */
export const LANE_HEIGHT = 10;
export const MARK_HEIGHT = 8;
export const TRACK_PADDING = 3;
/** Narrowest drawn mark, so that short rows stay visible and clickable. */
export const MIN_MARK_WIDTH = 3;

const MARK_COLOURS: Record<string, string> = {
  video: '#0a5fd1',
  photo: '#1a7f37',
  audio: '#8250df',
};
const OTHER_COLOUR = '#6e7781';

/**
 * The mark under a point of the track (x and y in CSS pixels from its top
 * left corner), or null.
 */
export function markAt(
  marks: readonly TimelineMark[],
  total: number,
  width: number,
  x: number,
  y: number,
): TimelineMark | null {
  const lane = Math.floor((y - TRACK_PADDING) / LANE_HEIGHT);
  if (lane < 0 || width <= 0) return null;
  let hit: TimelineMark | null = null;
  for (const m of marks) {
    if (m.lane !== lane) continue;
    const left = (m.start / total) * width;
    const right = Math.max(left + MIN_MARK_WIDTH, (m.end / total) * width);
    // The latest-starting mark under the point wins: it is drawn on top.
    if (x >= left && x <= right && (hit === null || m.start >= hit.start)) hit = m;
  }
  return hit;
}

export interface TimelineStripProps {
  readonly rows: readonly ResultRow[];
  /** The broadcast's duration in seconds, when the player knows it. */
  readonly duration: number | null;
  readonly playheadSeconds: number;
  readonly onSeek: (seconds: number) => void;
  /** A row time as the table shows it (the programme's timecode); the time itself when absent. */
  readonly showTime?: ((timecode: string) => string) | undefined;
}

const percent = (value: number, total: number) => `${Math.min(100, Math.max(0, (value / total) * 100))}%`;

function draw(canvas: HTMLCanvasElement, marks: readonly TimelineMark[], total: number): void {
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width === 0 || height === 0) return; // not laid out: nothing to see
  const ratio = window.devicePixelRatio || 1;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(ratio, 0, 0, ratio, 0, 0);
  ctx.clearRect(0, 0, width, height);
  ctx.globalAlpha = 0.85;
  // One path per colour: a few fills instead of one per mark.
  const paths = new Map<string, Path2D>();
  for (const m of marks) {
    const colour = MARK_COLOURS[m.type] ?? OTHER_COLOUR;
    let path = paths.get(colour);
    if (!path) paths.set(colour, (path = new Path2D()));
    const left = (m.start / total) * width;
    const w = Math.max(MIN_MARK_WIDTH, ((m.end - m.start) / total) * width);
    path.rect(left, TRACK_PADDING + m.lane * LANE_HEIGHT, w, MARK_HEIGHT);
  }
  for (const [colour, path] of paths) {
    ctx.fillStyle = colour;
    ctx.fill(path);
  }
}

export function TimelineStrip({ rows, duration, playheadSeconds, onSeek, showTime }: TimelineStripProps) {
  // An edit of a text cell leaves the marks as they were: keep the same list
  // then, so that the canvas is not drawn again.
  const previous = useRef<readonly TimelineMark[]>([]);
  const marks = useMemo(() => {
    const next = layoutMarks(rows);
    return sameMarks(next, previous.current) ? previous.current : next;
  }, [rows]);
  useEffect(() => {
    previous.current = marks;
  }, [marks]);
  const total = timelineLength(marks, duration);
  const lanes = Math.max(1, ...marks.map((m) => m.lane + 1));
  const canvas = useRef<HTMLCanvasElement | null>(null);
  const [hover, setHover] = useState<TimelineMark | null>(null);

  useEffect(() => {
    const el = canvas.current;
    if (!el) return;
    const redraw = () => draw(el, marks, total);
    redraw();
    if (typeof ResizeObserver === 'undefined') {
      window.addEventListener('resize', redraw);
      return () => window.removeEventListener('resize', redraw);
    }
    const watch = new ResizeObserver(redraw);
    watch.observe(el);
    return () => watch.disconnect();
  }, [marks, total, lanes]);

  const hoverRow = hover ? rows.find((r) => r.id === hover.id) : undefined;
  const pointAt = (e: MouseEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    const x = e.clientX - box.left;
    return { x, box, mark: markAt(marks, total, box.width, x, e.clientY - box.top) };
  };
  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const { x, box, mark } = pointAt(e);
    if (mark) onSeek(mark.start);
    else if (box.width > 0) onSeek((x / box.width) * total);
  };
  const onMove = (e: MouseEvent<HTMLDivElement>) => {
    const { mark } = pointAt(e);
    if (mark?.id !== hover?.id) setHover(mark);
  };

  return (
    <div className="timeline">
      <div
        className={hover ? 'timeline__track timeline__track--over-mark' : 'timeline__track'}
        role="group"
        aria-label={`Timeline of ${rows.length} rows`}
        title={hoverRow ? markTitle(hoverRow, showTime) : undefined}
        style={{ height: `${lanes * LANE_HEIGHT + 2 * TRACK_PADDING}px` }}
        onClick={onClick}
        onMouseMove={onMove}
        onMouseLeave={() => setHover(null)}
        data-length={total}
      >
        <canvas ref={canvas} className="timeline__canvas" aria-hidden="true" />
        <div
          className="timeline__playhead"
          style={{ left: percent(playheadSeconds, total) }}
          aria-hidden="true"
        />
      </div>
      <div className="timeline__legend" aria-hidden="true">
        <span className="timeline__key timeline__key--video">Video</span>
        <span className="timeline__key timeline__key--photo">Foto</span>
        <span className="timeline__key timeline__key--audio">Audio</span>
      </div>
    </div>
  );
}
