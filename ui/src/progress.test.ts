import { describe, expect, it } from 'vitest';
import { remainingSeconds } from './progress';
import { formatElapsed } from './timecode';

describe('remainingSeconds', () => {
  it.each<[boolean, number, number, string | null]>([
    [true, 50, 30, '0:30'],
    [true, 25, 60, '3:00'],
    [true, 99, 99, '0:01'],
    [true, 10, 3600, '9:00:00'],
    [true, 0, 30, null],
    [true, 100, 30, null],
    [false, 50, 30, null],
  ])('running %s at %d%% after %d s → %s', (running, percent, elapsed, expected) => {
    const eta = remainingSeconds(running, percent, elapsed);
    expect(eta === null ? null : formatElapsed(eta)).toBe(expected);
  });
});
