// Every result row as a mark over the broadcast's length, coloured by type,
// with the playhead: where the material sits and where rows overlap.
import { memo, useMemo } from 'react';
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
  readonly title: string;
}

/**
 * Places the rows on lanes: each row, in order of its start, takes the first
 * lane whose last mark has ended; rows that find none share the last lane.
 */
export function layoutMarks(rows: readonly ResultRow[]): TimelineMark[] {
  const spans = rows.map((row) => {
    const start = timecodeToSeconds(row.start);
    return { row, start, end: Math.max(start, timecodeToSeconds(row.end)) };
  });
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
    title: `${row.description || typeLabel(row.type) || 'Row'} · ${row.start}–${row.end}`,
  }));
}

/** The length the strip stands for: the broadcast's duration, or the last row's end. */
export function timelineLength(marks: readonly TimelineMark[], duration: number | null): number {
  if (duration !== null && duration > 0) return duration;
  return Math.max(1, ...marks.map((m) => m.end));
}

export interface TimelineStripProps {
  readonly rows: readonly ResultRow[];
  /** The broadcast's duration in seconds, when the player knows it. */
  readonly duration: number | null;
  readonly playheadSeconds: number;
  readonly onSeek: (seconds: number) => void;
}

const percent = (value: number, total: number) => `${Math.min(100, Math.max(0, (value / total) * 100))}%`;

export function TimelineStrip({ rows, duration, playheadSeconds, onSeek }: TimelineStripProps) {
  const marks = useMemo(() => layoutMarks(rows), [rows]);
  const total = timelineLength(marks, duration);
  const lanes = Math.max(1, ...marks.map((m) => m.lane + 1));
  const seekAt = (e: MouseEvent<HTMLDivElement>) => {
    const box = e.currentTarget.getBoundingClientRect();
    if (box.width <= 0) return;
    onSeek(((e.clientX - box.left) / box.width) * total);
  };
  return (
    <div className="timeline" aria-label="Timeline">
      <div
        className="timeline__track"
        style={{ height: `${lanes * 10 + 6}px` }}
        onClick={seekAt}
        data-length={total}
      >
        <Marks marks={marks} total={total} onSeek={onSeek} />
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

const Marks = memo(function Marks({
  marks,
  total,
  onSeek,
}: {
  readonly marks: readonly TimelineMark[];
  readonly total: number;
  readonly onSeek: (seconds: number) => void;
}) {
  return (
    <>
      {marks.map((m) => (
        <button
          key={m.id}
          type="button"
          tabIndex={-1}
          className={`timeline__mark timeline__mark--${typeLabel(m.type) ? m.type : 'other'}`}
          style={{
            left: percent(m.start, total),
            width: `max(3px, ${percent(m.end - m.start, total)})`,
            top: `${3 + m.lane * 10}px`,
          }}
          title={m.title}
          aria-label={m.title}
          onClick={(e) => {
            e.stopPropagation();
            onSeek(m.start);
          }}
        />
      ))}
    </>
  );
});
