import { describe, expect, it } from 'vitest';
import { MIN_ROWS, OVERSCAN, ROW_HEIGHT, scrollDelta, visibleRows } from './rowWindow';

describe('visibleRows', () => {
  const view = 30 * ROW_HEIGHT; // a view 30 rows high
  it.each<[string, number, number, number | null, { first: number; last: number }]>([
    ['few rows: all of them', 3, 0, null, { first: 0, last: 3 }],
    ['table at the top of the view', 2000, 0, null, { first: 0, last: 30 + OVERSCAN }],
    ['table below the view: the first rows', 2000, 5000, null, { first: 0, last: MIN_ROWS }],
    [
      'scrolled to row 1000',
      2000,
      -1000 * ROW_HEIGHT,
      null,
      { first: 1000 - OVERSCAN, last: 1000 + 30 + OVERSCAN },
    ],
    ['scrolled past the end', 2000, -3000 * ROW_HEIGHT, null, { first: 2000, last: 2000 }],
    ['the row being edited stays, above', 2000, -1000 * ROW_HEIGHT, 10, { first: 10, last: 1045 }],
    ['the row being edited stays, below', 2000, 0, 1500, { first: 0, last: 1501 }],
  ])('%s', (_name, count, top, keep, expected) => {
    expect(visibleRows(count, top, view, keep)).toEqual(expected);
  });
});

describe('scrollDelta', () => {
  // A view from 100 (below something pinned) to 800.
  it.each([
    ['inside', 200, 234, 0],
    ['touching both edges', 100, 800, 0],
    ['under the pinned part', 80, 114, -20],
    ['above the window', -500, -466, -600],
    ['below the window', 790, 824, 24],
    ['far below', 5000, 5034, 4234],
    ['taller than the view: its top', 150, 1000, 50],
  ])('%s', (_name, top, bottom, delta) => {
    expect(scrollDelta(top, bottom, 100, 800)).toBe(delta);
  });
});
