// The screen of one session: its name, broadcast, start timecode, assets,
// the import panel, and (from SessionResults) progress, player and results.
// While the session's scan runs the view is locked: it sends no change.
// Until the record has arrived it shows that it is loading, not an empty
// session; what cannot be scanned (files the pre-scan check finds unusable,
// failed downloads, assets the last scan skipped) is said with the reason.

import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { AssetList } from './AssetList';
import { AssetPreview } from './AssetPreview';
import { BroadcastPicker } from './BroadcastPicker';
import { errorText, invoke, listen } from './bridge';
import { baseName, pickBroadcast, pickMediaFiles } from './media';
import { onFileDrop } from './platform';
import type { AssetRights } from './report';
import { SessionNameHeading } from './SessionNameHeading';
import { SessionResults, type FillRequest } from './SessionResults';
import { REVIEW_LAYOUT_KEY, useStoredFlag } from './settings';
import { DEFAULT_START_TIMECODE, StartTimecodeField } from './StartTimecodeField';
import { Toast, useToast } from './Toast';
import { SkippedAssets } from './SkippedAssets';
import type { Asset, MediaItem, Project, ScanState } from './types';
import { YarrowdeskImportPanel } from './YarrowdeskImportPanel';

export interface SessionViewProps {
  readonly sessionId: string;
  readonly scan: ScanState;
  onBack(): void;
  onScan(): void;
}

export function SessionView({ sessionId, scan, onBack, onScan }: SessionViewProps) {
  const [record, setRecord] = useState<Project | null>(null);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [problems, setProblems] = useState<ReadonlyMap<string, string>>(new Map());
  const [downloadErrors, setDownloadErrors] = useState<ReadonlyMap<string, string>>(new Map());
  const [preview, setPreview] = useState<Asset | null>(null);
  const [fillRequest, setFillRequest] = useState<FillRequest | null>(null);
  const [toast, showToast] = useToast();
  const locked = scan.running;
  // The review layout folds the session's setup (broadcast, start timecode,
  // import, assets) away; the operator can unfold it.
  const [reviewLayout, setReviewLayout] = useStoredFlag(REVIEW_LAYOUT_KEY);
  const [setupShown, setSetupShown] = useState(false);
  const folded = reviewLayout && !setupShown;

  // Handlers that run later (drops, answers) read these instead of a stale render.
  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const shown = useRef(true);

  useEffect(() => {
    shown.current = true;
    let unlisten: (() => void) | null = null;
    void (async () => {
      let first: Project;
      try {
        first = await invoke('get_session', { id: sessionId });
      } catch (e) {
        // The view says why and does not follow downloads.
        if (shown.current) setLoadError(errorText(e));
        return;
      }
      if (!shown.current) return;
      setRecord(first);
      unlisten = listen('download://progress', (p) => {
        if (p && typeof p.id === 'string') {
          setDownloadErrors((old) => {
            const next = new Map(old);
            if (p.status === 'error') next.set(p.id, p.message ?? 'unknown reason');
            else next.delete(p.id);
            return next;
          });
        }
        invoke('get_session', { id: sessionId }).then(
          (p) => {
            if (shown.current) setRecord(p);
          },
          () => undefined,
        );
      });
    })();
    return () => {
      shown.current = false;
      unlisten?.();
    };
  }, [sessionId]);

  // A result stores the assets the scan skipped with it: fetch the record
  // again when one arrives while the view is shown (the rows are left alone).
  const seenBlocks = useRef(scan.blocks);
  useEffect(() => {
    if (scan.blocks === seenBlocks.current) return;
    seenBlocks.current = scan.blocks;
    if (scan.blocks === null) return;
    invoke('get_session', { id: sessionId }).then(
      (p) => {
        if (shown.current) setRecord(p);
      },
      () => undefined,
    );
  }, [scan.blocks, sessionId]);

  // The pre-scan check, again whenever the assets a scan would use change.
  const scanned = useMemo(
    () =>
      JSON.stringify(
        (record?.assets ?? []).filter((a) => a.status === 'ready').map((a) => [a.id, a.localPath]),
      ),
    [record],
  );
  useEffect(() => {
    if (scanned === '[]') {
      setProblems(new Map());
      return;
    }
    let current = true;
    invoke('check_assets', { sessionId }).then(
      (list) => {
        if (current) setProblems(new Map(list.map((p) => [p.id, p.problem])));
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [scanned, sessionId]);

  /** Sends one change unless the view is locked; its answer replaces the record. */
  const change = useCallback(async (send: () => Promise<Project | null>): Promise<void> => {
    if (lockedRef.current) return;
    let answer: Project | null;
    try {
      answer = await send();
    } catch {
      return; // A failed command shows nothing and leaves the record as it was.
    }
    if (answer && shown.current) setRecord(answer);
  }, []);

  useEffect(
    () =>
      onFileDrop((paths) => {
        const path = paths[0];
        if (path === undefined) return;
        void change(() => invoke('set_broadcast', { sessionId, path, displayName: baseName(path) }));
      }),
    [change, sessionId],
  );

  const importItems = useCallback(
    async (episodeUid: string, items: readonly MediaItem[]) => {
      if (lockedRef.current) return;
      const answer = await invoke('yd_import', { sessionId, episodeUid, items });
      if (shown.current) setRecord(answer);
    },
    [sessionId],
  );

  const retryDownload = useCallback(
    (id: string) => {
      if (lockedRef.current) return;
      invoke('yd_retry_download', { sessionId, id }).then(
        (p) => {
          if (shown.current) setRecord(p);
        },
        () => undefined, // the progress event carries the reason
      );
    },
    [sessionId],
  );

  const closePreview = useCallback(() => setPreview(null), []);

  const editRights = useCallback(
    (asset: Asset, rights: AssetRights) => {
      void change(async () => {
        const answer = await invoke('set_asset_rights', { sessionId, id: asset.id, ...rights });
        setFillRequest((prev) => ({ seq: (prev?.seq ?? 0) + 1, oldName: asset.displayName, rights }));
        return answer;
      });
    },
    [change, sessionId],
  );

  const canScan =
    record !== null && record.broadcast != null && record.assets.some((a) => a.status === 'ready') && !locked;

  return (
    <div
      className={['session-view', reviewLayout && 'session-view--review', folded && 'session-view--folded']
        .filter(Boolean)
        .join(' ')}
    >
      <div className="column">
        <header className="page-header">
          <button type="button" className="btn link back" onClick={onBack}>
            ← Back
          </button>
          <SessionNameHeading
            name={record?.name ?? ''}
            locked={locked}
            onRename={(name) => void change(() => invoke('rename_session', { id: sessionId, name }))}
          />
          {reviewLayout && (
            <button
              type="button"
              className="btn small"
              aria-expanded={setupShown}
              onClick={() => setSetupShown((v) => !v)}
            >
              {setupShown ? 'Hide setup' : 'Show setup'}
            </button>
          )}
          <button type="button" className="btn primary" disabled={!canScan} onClick={onScan}>
            Scan this session
          </button>
        </header>

        {record === null ? (
          <p className="loading" role="status">
            {loadError === null ? 'Loading session…' : `Could not load this session: ${loadError}`}
          </p>
        ) : (
          <>
            <BroadcastPicker
              broadcast={record.broadcast}
              locked={locked}
              onPick={() => void change(() => pickBroadcast(sessionId))}
            />

            <StartTimecodeField
              value={record.startTimecode ?? DEFAULT_START_TIMECODE}
              onCommit={(timecode) =>
                void change(() => invoke('set_start_timecode', { sessionId, timecode }))
              }
            />

            <YarrowdeskImportPanel onImport={importItems} assets={record.assets} />

            <AssetList
              assets={record.assets}
              locked={locked}
              problems={problems}
              downloadErrors={downloadErrors}
              onAdd={() => void change(() => pickMediaFiles(sessionId))}
              onRemove={(id) => void change(() => invoke('remove_asset', { sessionId, id }))}
              onPreview={setPreview}
              onRetry={retryDownload}
              onEditRights={editRights}
            />

            <SkippedAssets skipped={record.skipped ?? []} />
          </>
        )}
      </div>

      {/* Mounted from the start (a result that arrives while loading waits
          for the record), but not shown before the record is there. */}
      <div hidden={record === null}>
        <SessionResults
          sessionId={sessionId}
          record={record}
          scan={scan}
          showToast={showToast}
          fillRequest={fillRequest}
          reviewLayout={reviewLayout}
          onReviewLayout={setReviewLayout}
        />
      </div>

      {preview && <AssetPreview asset={preview} onClose={closePreview} />}
      <Toast message={toast} />
    </div>
  );
}
