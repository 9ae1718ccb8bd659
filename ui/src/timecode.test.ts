import { describe, expect, it } from 'vitest';
import {
  formatClock,
  formatDuration,
  formatElapsed,
  formatTimecode,
  fromProgrammeTimecode,
  normaliseTimecodeEdit,
  parseClock,
  parseTimecode,
  rowCoversPlayhead,
  rowDurationSeconds,
  secondsToTimecode,
  timecodeToSeconds,
  toProgrammeTimecode,
} from './timecode';

describe('parseClock', () => {
  it.each([
    ['01:02:03', 3723],
    ['2:05', 125],
    ['00:01:05.5', 65],
    ['x:1', 0],
    ['', 0],
    ['12abc', 12],
    [' 7', 7],
    ['1::2', 0],
  ])('%j gives %d', (text, seconds) => {
    expect(parseClock(text)).toBe(seconds);
  });
});

describe('formatClock', () => {
  it.each([
    [3723.9, '01:02:03'],
    [-5, '00:00:00'],
    [360000, '100:00:00'],
    [0, '00:00:00'],
    [Number.NaN, '00:00:00'],
  ])('%d gives %s', (seconds, text) => {
    expect(formatClock(seconds)).toBe(text);
  });
});

describe('formatElapsed', () => {
  it.each([
    [5, '0:05'],
    [65, '1:05'],
    [3725, '1:02:05'],
    [-3, '0:00'],
    [599.9, '9:59'],
  ])('%d gives %s', (seconds, text) => {
    expect(formatElapsed(seconds)).toBe(text);
  });
});

describe('parseTimecode', () => {
  it.each([
    ['01:02:03:12', 3723, 12],
    ['1:2:3', 3723, 0],
    ['90', 90, 0],
    ['1:30', 90, 0],
    ['00:00:10:99', 10, 24],
    ['00:00:00:30', 0, 24],
    ['00:75:00:00', 4500, 0],
    ['', 0, 0],
    ['a:b', 0, 0],
    ['1::2', 0, 0],
    ['-1:00', -60, 0],
    ['00:00:01:-3', 1, 0],
  ])('%j gives %d s and frame %d', (text, seconds, frames) => {
    expect(parseTimecode(text)).toEqual({ seconds, frames });
  });
});

describe('formatTimecode', () => {
  it.each([
    [3723, 12, '01:02:03:12'],
    [5.9, 30, '00:00:05:24'],
    [-60, 0, '00:00:00:00'],
    [4500, 0, '01:15:00:00'],
    [360000, 3, '100:00:00:03'],
    [10, 2.7, '00:00:10:02'],
  ])('(%d, %d) gives %s', (seconds, frames, text) => {
    expect(formatTimecode(seconds, frames)).toBe(text);
  });

  it('takes frame 0 when none is given', () => {
    expect(formatTimecode(90)).toBe('00:01:30:00');
  });
});

describe('formatDuration', () => {
  it.each([
    [5, '0:00:05'],
    [3725, '1:02:05'],
    [-10, '0:00:00'],
  ])('%d gives %s', (seconds, text) => {
    expect(formatDuration(seconds)).toBe(text);
  });
});

describe('secondsToTimecode', () => {
  it.each([
    [10.5, '00:00:10:13'],
    [3599.99, '01:00:00:00'],
    [0.019, '00:00:00:00'],
    [0.02, '00:00:00:01'],
    [-4, '00:00:00:00'],
    [1.2, '00:00:01:05'],
  ])('%d gives %s', (seconds, text) => {
    expect(secondsToTimecode(seconds)).toBe(text);
  });
});

describe('timecodeToSeconds', () => {
  it.each([
    ['00:00:01:05', 1.2],
    ['01:00:00:00', 3600],
    ['00:00:00:30', 0.96],
    ['junk', 0],
  ])('%s gives %d', (text, seconds) => {
    expect(timecodeToSeconds(text)).toBeCloseTo(seconds, 9);
  });
});

describe('normaliseTimecodeEdit', () => {
  const previous = '00:00:07:00';
  it.each([
    ['1:2', '00:01:02:00'],
    [' 1:02:03:4 ', '01:02:03:04'],
    ['1:60', '00:02:00:00'],
    ['01:00:00:30', '01:00:00:24'],
    ['1:2:3', '01:02:03:00'],
    ['123:00', previous],
    ['01:02:03:04:05', previous],
    ['1.5', previous],
    ['99', previous],
    ['', previous],
    ['1:2a', previous],
    ['-1:00', previous],
  ])('%j gives %s', (text, result) => {
    expect(normaliseTimecodeEdit(text, previous)).toBe(result);
  });
});

describe('rowDurationSeconds', () => {
  it.each([
    ['00:00:10:00', '00:00:13:00', 3],
    ['00:00:10:00', '00:00:10:20', 0],
    ['00:00:10:20', '00:00:11:00', 1],
    ['00:00:20:00', '00:00:10:00', -10],
  ])('%s to %s is %d s', (start, end, seconds) => {
    expect(rowDurationSeconds({ start, end })).toBe(seconds);
  });

  it('formats a frames-only difference as 0:00:00', () => {
    expect(formatDuration(rowDurationSeconds({ start: '00:00:05:01', end: '00:00:05:20' }))).toBe('0:00:00');
  });
});

describe('rowCoversPlayhead', () => {
  const row = { start: '00:00:10:00', end: '00:00:12:00' };
  it.each([
    [9.99, false],
    [10, true],
    [11.96, true],
    [12, false],
  ])('at %d s: %s', (seconds, covered) => {
    expect(rowCoversPlayhead(row, seconds)).toBe(covered);
  });

  it('covers nothing when the end equals the start', () => {
    expect(rowCoversPlayhead({ start: '00:00:10:00', end: '00:00:10:00' }, 10)).toBe(false);
  });
});

describe('programme timecode', () => {
  it.each([
    ['00:00:05:00', '10:00:00:00', '10:00:05:00'],
    ['00:00:01:20', '00:00:00:12', '00:00:02:07'],
    ['00:00:00:00', '00:00:00:00', '00:00:00:00'],
    ['23:59:59:24', '01:00:00:01', '25:00:00:00'],
  ])('file %s with start %s shows %s, and back', (file, start, shown) => {
    expect(toProgrammeTimecode(file, start)).toBe(shown);
    expect(fromProgrammeTimecode(shown, start)).toBe(file);
  });

  it.each([
    ['09:59:59:24', '10:00:00:00', null],
    ['10:00:00:00', '10:00:00:00', '00:00:00:00'],
    ['00:00:00:11', '00:00:00:12', null],
  ])('programme %s with start %s is file %s', (shown, start, file) => {
    expect(fromProgrammeTimecode(shown, start)).toBe(file);
  });
});
