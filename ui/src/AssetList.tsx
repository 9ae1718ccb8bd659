// The assets of a session: what the scanner looks for in the broadcast.

import type { Asset } from './types';

export interface AssetListProps {
  readonly assets: readonly Asset[];
  readonly locked: boolean;
  /** Why an asset's file cannot be scanned, by asset id (the pre-scan check). */
  readonly problems?: ReadonlyMap<string, string>;
  /** Why an asset's download failed, by asset id (from "download://progress"). */
  readonly downloadErrors?: ReadonlyMap<string, string>;
  onAdd(): void;
  onRemove(id: string): void;
  onPreview(asset: Asset): void;
  /** Downloads an imported asset's proxy again. */
  onRetry?(id: string): void;
}

const NO_NOTES: ReadonlyMap<string, string> = new Map();

export function mediaIcon(mediatype: string): string {
  switch (mediatype) {
    case 'video':
      return '\u{1F3AC}';
    case 'photo':
      return '\u{1F5BC}\u{FE0F}';
    case 'audio':
      return '\u{1F3B5}';
    default:
      return '\u{1F4C4}';
  }
}

const BADGE_TONE: Readonly<Record<string, string>> = {
  pending: 'grey',
  downloading: 'blue',
  ready: 'green',
  error: 'red',
};

export function AssetList({
  assets,
  locked,
  problems = NO_NOTES,
  downloadErrors = NO_NOTES,
  onAdd,
  onRemove,
  onPreview,
  onRetry,
}: AssetListProps) {
  return (
    <section className="asset-list" aria-labelledby="assets-heading">
      <div className="section-header">
        <h2 id="assets-heading" className="section-title">
          Assets ({assets.length})
        </h2>
        <button type="button" className="btn" disabled={locked} onClick={onAdd}>
          Add files
        </button>
      </div>
      {assets.length === 0 ? (
        <p className="empty">No assets yet. Add local files or import from Yarrowdesk.</p>
      ) : (
        <ul className="asset-rows">
          {assets.map((a) => (
            <li key={a.id} className="asset-row">
              <span className="asset-icon" aria-hidden="true">
                {mediaIcon(a.mediatype)}
              </span>
              {a.status === 'ready' ? (
                <button
                  type="button"
                  className="btn link asset-name"
                  aria-label={`Preview ${a.displayName}`}
                  title={a.displayName}
                  onClick={() => onPreview(a)}
                >
                  {a.displayName}
                </button>
              ) : (
                <span className="asset-name" title={a.displayName}>
                  {a.displayName}
                </span>
              )}
              <span className={`badge tone-${BADGE_TONE[a.status] ?? 'grey'}`}>{a.status}</span>
              <button
                type="button"
                className="btn small"
                aria-label={`Remove ${a.displayName}`}
                disabled={locked}
                onClick={() => onRemove(a.id)}
              >
                Remove
              </button>
              <AssetNote
                asset={a}
                problem={problems.get(a.id)}
                downloadError={downloadErrors.get(a.id)}
                locked={locked}
                onRetry={onRetry}
              />
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

interface AssetNoteProps {
  readonly asset: Asset;
  readonly problem: string | undefined;
  readonly downloadError: string | undefined;
  readonly locked: boolean;
  onRetry?(id: string): void;
}

/** The line under an asset that cannot be scanned: why, and for a failed download a retry. */
function AssetNote({ asset, problem, downloadError, locked, onRetry }: AssetNoteProps) {
  const failedDownload = asset.status === 'error' && asset.source === 'yarrowdesk';
  if (failedDownload) {
    return (
      <p className="asset-problem">
        {downloadError ? `Download failed: ${downloadError}` : 'Download failed.'}{' '}
        {onRetry && asset.remoteUrl && (
          <button
            type="button"
            className="btn small"
            aria-label={`Retry download of ${asset.displayName}`}
            disabled={locked}
            onClick={() => onRetry(asset.id)}
          >
            Retry
          </button>
        )}
      </p>
    );
  }
  if (problem === undefined || asset.status !== 'ready') return null;
  return <p className="asset-problem">{`Cannot be scanned: ${problem}`}</p>;
}
