// Above the results table: the text filter, "Unchecked only", the sort, the
// time shown (file or programme), the review layout and the keys' help.
import type { RefObject } from 'react';
import { SORT_LABELS, type RowView, type SortKey } from './review';

export interface ReviewToolbarProps {
  readonly view: RowView;
  /** Rows shown and rows in all. */
  readonly shown: number;
  readonly total: number;
  readonly filterRef: RefObject<HTMLInputElement | null>;
  onQuery(query: string): void;
  onUncheckedOnly(on: boolean): void;
  onSort(sort: SortKey): void;
  readonly programmeTimecode: boolean;
  onProgrammeTimecode(on: boolean): void;
  readonly reviewLayout: boolean;
  /** Absent: the layout cannot be switched here. */
  readonly onReviewLayout?: ((on: boolean) => void) | undefined;
  onHelp(): void;
}

export function ReviewToolbar({
  view,
  shown,
  total,
  filterRef,
  onQuery,
  onUncheckedOnly,
  onSort,
  programmeTimecode,
  onProgrammeTimecode,
  reviewLayout,
  onReviewLayout,
  onHelp,
}: ReviewToolbarProps) {
  return (
    <div className="review-toolbar" role="toolbar" aria-label="Review">
      <input
        ref={filterRef}
        type="search"
        className="review-toolbar__filter"
        aria-label="Filter rows"
        placeholder="Filter rows  /"
        value={view.query}
        onChange={(e) => onQuery(e.target.value)}
        onKeyDown={(e) => {
          // Enter or Escape hands the keys back to the review.
          if (e.key === 'Enter' || e.key === 'Escape') e.currentTarget.blur();
        }}
      />
      <label className="review-toolbar__option">
        <input
          type="checkbox"
          checked={view.uncheckedOnly}
          onChange={(e) => onUncheckedOnly(e.target.checked)}
        />
        Unchecked only
      </label>
      <label className="review-toolbar__option">
        Sort
        <select aria-label="Sort rows" value={view.sort} onChange={(e) => onSort(e.target.value as SortKey)}>
          {SORT_LABELS.map(([value, label]) => (
            <option key={value} value={value}>
              {label}
            </option>
          ))}
        </select>
      </label>
      {shown !== total && (
        <span className="review-toolbar__count" role="status" aria-live="polite">
          {shown} of {total} shown
        </span>
      )}
      <span className="review-toolbar__settings">
        <label className="review-toolbar__option" title="Show and edit times with the start timecode applied">
          <input
            type="checkbox"
            checked={programmeTimecode}
            onChange={(e) => onProgrammeTimecode(e.target.checked)}
          />
          Programme timecode
        </label>
        {onReviewLayout && (
          <label className="review-toolbar__option" title="Player and evidence beside the table">
            <input
              type="checkbox"
              checked={reviewLayout}
              onChange={(e) => onReviewLayout(e.target.checked)}
            />
            Review layout
          </label>
        )}
        <button
          type="button"
          className="btn small"
          aria-label="Keyboard shortcuts"
          title="Keyboard shortcuts (?)"
          onClick={onHelp}
        >
          ?
        </button>
      </span>
    </div>
  );
}
