// The review's effects: the review keys on the window, and the selection
// following the rows shown when its row leaves them.
import { useEffect, useLayoutEffect, useRef, type Dispatch, type RefObject } from 'react';
import { playQuietly } from './BroadcastPlayer';
import {
  keyToReviewAction,
  reviewReducer,
  setRowChecked,
  type ReviewAction,
  type ReviewState,
} from './review';
import { isTypingTarget } from './rows';
import { timecodeToSeconds } from './timecode';
import type { ResultRow } from './types';

export interface ReviewKeysInput {
  /** All rows of the view. */
  readonly rows: readonly ResultRow[];
  /** The rows the table shows, in order. */
  readonly shown: readonly ResultRow[];
  readonly review: ReviewState;
  readonly dispatch: Dispatch<ReviewAction>;
  /** A change of the rows, saved like a change from the table. */
  readonly changeRows: (rows: readonly ResultRow[]) => void;
  readonly videoRef: RefObject<HTMLVideoElement | null>;
  readonly filterRef: RefObject<HTMLInputElement | null>;
}

/**
 * Review keys on the window (see keyToReviewAction), except while typing:
 * a move selects the next or previous row shown and puts the player at its
 * start (playing on if it played); "play" plays the selected row from its
 * start; "check" marks it checked or not.
 */
export function useReviewKeys(input: ReviewKeysInput): void {
  const latest = useRef(input);
  useLayoutEffect(() => {
    latest.current = input;
  });
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.defaultPrevented || isTypingTarget(e.target)) return;
      const action = keyToReviewAction(e);
      if (!action) return;
      const { rows, shown, review, dispatch, changeRows, videoRef, filterRef } = latest.current;
      const selected = rows.find((r) => r.id === review.selectedId) ?? null;
      const video = videoRef.current;
      switch (action) {
        case 'next':
        case 'previous': {
          const moved = reviewReducer(review, {
            kind: 'move',
            step: action === 'next' ? 1 : -1,
            shown: shown.map((r) => r.id),
          });
          dispatch({ kind: 'select', id: moved.selectedId });
          const row = rows.find((r) => r.id === moved.selectedId);
          if (row && video && moved.selectedId !== review.selectedId) {
            video.currentTime = Math.max(0, timecodeToSeconds(row.start));
          }
          break;
        }
        case 'play':
          if (!selected || !video) return;
          video.currentTime = Math.max(0, timecodeToSeconds(selected.start));
          playQuietly(video);
          break;
        case 'check':
          if (!selected) return;
          changeRows(setRowChecked(rows, selected.id, selected.checked !== true));
          break;
        case 'help':
          dispatch({ kind: 'help', open: !review.helpOpen });
          break;
        case 'filter':
          if (!filterRef.current) return;
          filterRef.current.focus();
          break;
        case 'close':
          if (!review.helpOpen) return;
          dispatch({ kind: 'help', open: false });
          break;
      }
      e.preventDefault();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);
}

/**
 * When the selected row leaves the rows shown (marked checked under
 * "Unchecked only", filtered out, deleted), the selection takes the row
 * that followed it, or else the one before.
 */
export function useSelectionFollowsView(
  shown: readonly ResultRow[],
  selectedId: string | null,
  dispatch: Dispatch<ReviewAction>,
): void {
  const before = useRef(shown);
  useEffect(() => {
    const previous = before.current;
    before.current = shown;
    if (selectedId === null || previous === shown) return;
    if (shown.some((r) => r.id === selectedId)) return;
    dispatch({ kind: 'hidden', id: selectedId, shown: previous.map((r) => r.id) });
  }, [shown, selectedId, dispatch]);
}
