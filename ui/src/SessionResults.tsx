// Placeholder: the scan progress panel, the pinned broadcast player with its
// playhead bar, and the full-width results table are built here by their
// owner (see docs/ui.md). The props are the contract with SessionView.
import type { Project, ScanState } from './types';

export interface SessionResultsProps {
  readonly sessionId: string;
  /** The session record as last answered; null while loading or when loading failed. */
  readonly record: Project | null;
  /** The session's ScanState from the store. */
  readonly scan: ScanState;
  /** Shows a message in the view's Toast. */
  showToast(message: string): void;
}

export function SessionResults(_props: SessionResultsProps) {
  return null;
}
