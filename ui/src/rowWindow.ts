// Which rows of a long table to draw: those in or near the window's view.
// Rows have one fixed height; the rows above and below the drawn range are
// stood in for by two spacer rows of the same total height.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';

/** Height of one table row in CSS pixels (kept in step with results.css). */
export const ROW_HEIGHT = 34;
/** Rows drawn beyond each edge of the view. */
export const OVERSCAN = 15;
/** Rows drawn at least, also when the table lies below the view. */
export const MIN_ROWS = 40;

export interface RowRange {
  /** First row drawn. */
  readonly first: number;
  /** One past the last row drawn. */
  readonly last: number;
}

/**
 * The rows to draw for a table body whose top edge lies `bodyTop` pixels
 * below the top of a view `viewHeight` pixels high, widened to take in row
 * `keep` (the row holding the focus) when there is one.
 */
export function visibleRows(
  count: number,
  bodyTop: number,
  viewHeight: number,
  keep: number | null = null,
): RowRange {
  let first = Math.min(count, Math.max(0, Math.floor(-bodyTop / ROW_HEIGHT) - OVERSCAN));
  let last = Math.min(
    count,
    Math.max(first + MIN_ROWS, Math.ceil((viewHeight - bodyTop) / ROW_HEIGHT) + OVERSCAN),
  );
  if (keep !== null && keep >= 0 && keep < count) {
    first = Math.min(first, keep);
    last = Math.max(last, keep + 1);
  }
  return { first, last };
}

/**
 * Follows the window's scrolling and size for the table body `body`.
 * `keep` is the index of a row that must stay drawn (the one being edited).
 */
export function useRowWindow(
  body: RefObject<HTMLElement | null>,
  count: number,
  keep: number | null,
): RowRange {
  const [range, setRange] = useState<RowRange>(() => visibleRows(count, 0, 0, keep));
  const kept = useRef(keep);
  useLayoutEffect(() => {
    const update = () => {
      const top = body.current?.getBoundingClientRect().top ?? 0;
      const next = visibleRows(count, top, window.innerHeight, kept.current);
      setRange((old) => (old.first === next.first && old.last === next.last ? old : next));
    };
    update();
    window.addEventListener('scroll', update, { passive: true });
    window.addEventListener('resize', update);
    return () => {
      window.removeEventListener('scroll', update);
      window.removeEventListener('resize', update);
    };
  }, [body, count]);
  // A newly focused row widens the range without measuring anything; the
  // next scroll narrows it again.
  useEffect(() => {
    kept.current = keep;
    if (keep === null || keep < 0 || keep >= count) return;
    setRange((old) =>
      keep >= old.first && keep < old.last
        ? old
        : { first: Math.min(old.first, keep), last: Math.max(old.last, keep + 1) },
    );
  }, [keep, count]);
  return range;
}

/**
 * How far to scroll so that the span from `top` to `bottom` (window
 * coordinates) lies between `viewTop` and `viewBottom`: negative up, positive
 * down, 0 when it already does. A span taller than the view shows its top.
 */
export function scrollDelta(top: number, bottom: number, viewTop: number, viewBottom: number): number {
  if (top < viewTop) return top - viewTop;
  if (bottom > viewBottom) return Math.min(bottom - viewBottom, top - viewTop);
  return 0;
}
