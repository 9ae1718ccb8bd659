// Placeholder: the rundown import panel is built in this file by its owner
// (see docs/ui.md). The props are the contract with SessionView.
import type { MediaItem } from './types';

export interface YarrowdeskImportPanelProps {
  /**
   * Imports the ticked items of an episode into the session shown. Does
   * nothing (and resolves) while the session is locked by a running scan;
   * rejects with a CommandError carrying the backend's text on failure.
   */
  onImport(episodeUid: string, items: readonly MediaItem[]): Promise<void>;
}

export function YarrowdeskImportPanel(_props: YarrowdeskImportPanelProps) {
  return null;
}
