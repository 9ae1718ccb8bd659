import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { layoutMarks, markAt, MAX_LANES, timelineLength, TimelineStrip } from './TimelineStrip';
import type { ResultRow } from './types';

const row = (id: string, start: string, end: string, type = 'video'): ResultRow => ({
  id,
  start,
  end,
  reference: '',
  description: id,
  type,
  rightholder: '',
});

describe('layoutMarks', () => {
  it('puts overlapping rows on separate lanes and reuses a lane once it is free', () => {
    const marks = layoutMarks([
      row('a', '00:00:10:00', '00:00:20:00'),
      row('b', '00:00:15:00', '00:00:25:00'),
      row('c', '00:00:20:00', '00:00:22:00'),
      row('d', '00:00:00:00', '00:00:05:00'),
    ]);
    expect(marks.map((m) => [m.id, m.lane])).toEqual([
      ['a', 0],
      ['b', 1],
      ['c', 0],
      ['d', 0],
    ]);
    expect(marks[0]).toMatchObject({ start: 10, end: 20 });
  });

  it('shares the last lane beyond the lane limit, and draws a row ending before its start as a point', () => {
    const many = Array.from({ length: MAX_LANES + 2 }, (_, i) => row(`r${i}`, '00:00:01:00', '00:00:09:00'));
    expect(layoutMarks(many).map((m) => m.lane)).toEqual([0, 1, 2, 3, 3, 3]);
    expect(layoutMarks([row('x', '00:00:09:00', '00:00:01:00')])[0]).toMatchObject({ start: 9, end: 9 });
  });
});

describe('timelineLength', () => {
  const marks = layoutMarks([row('a', '00:00:10:00', '00:01:00:00')]);
  it.each<[number | null, number]>([
    [120, 120],
    [null, 60],
    [0, 60],
    [30, 60],
  ])('with duration %s is %d', (duration, expected) => {
    expect(timelineLength(marks, duration)).toBe(expected);
  });
  it('is never 0', () => {
    expect(timelineLength([], null)).toBe(1);
  });
});

describe('markAt', () => {
  // 100 s over 1000 px: 10 px per second.
  const marks = layoutMarks([
    row('a', '00:00:10:00', '00:00:20:00'),
    row('b', '00:00:15:00', '00:00:30:00'),
    row('tiny', '00:00:50:00', '00:00:50:00'),
  ]);
  it.each<[number, number, string | null]>([
    [150, 5, 'a'],
    [150, 15, 'b'],
    [250, 5, null],
    [501, 5, 'tiny'],
    [505, 5, null],
    [150, 50, null],
    [150, 1, null],
  ])('at (%d, %d) finds %s', (x, y, id) => {
    expect(markAt(marks, 100, 1000, x, y)?.id ?? null).toBe(id);
  });
});

describe('TimelineStrip', () => {
  function renderStrip(onSeek: (s: number) => void) {
    render(
      <TimelineStrip
        rows={[row('a', '00:00:10:00', '00:00:20:00', 'photo')]}
        duration={100}
        playheadSeconds={25}
        onSeek={onSeek}
      />,
    );
    const track = screen.getByRole('group', { name: 'Timeline of 1 rows' });
    vi.spyOn(track, 'getBoundingClientRect').mockReturnValue({
      left: 0,
      top: 0,
      width: 1000,
      height: 16,
      right: 1000,
      bottom: 16,
      x: 0,
      y: 0,
      toJSON: () => ({}),
    });
    return track;
  }

  it('seeks to the start of a clicked mark, elsewhere to the clicked point', () => {
    const onSeek = vi.fn();
    const track = renderStrip(onSeek);
    fireEvent.click(track, { clientX: 150, clientY: 6 });
    expect(onSeek).toHaveBeenLastCalledWith(10);
    fireEvent.click(track, { clientX: 400, clientY: 6 });
    expect(onSeek).toHaveBeenLastCalledWith(40);
  });

  it('names the mark under the pointer and places the playhead', () => {
    const track = renderStrip(() => undefined);
    fireEvent.mouseMove(track, { clientX: 150, clientY: 6 });
    expect(track).toHaveAttribute('title', 'a · 00:00:10:00–00:00:20:00');
    expect(track.querySelector<HTMLElement>('.timeline__playhead')!.style.left).toBe('25%');
  });
});
