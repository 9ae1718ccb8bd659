// The assets of a session: what the scanner looks for in the broadcast, with
// the name, rights holder and credit the operator gives each one.

import { useState, type FormEvent } from 'react';
import { rightsOf, type AssetRights } from './report';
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
  /** Stores an asset's name, rights holder and credit. */
  onEditRights?(asset: Asset, rights: AssetRights): void;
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

/** The form in which the operator sets an asset's name, rights holder and credit. */
export function AssetRightsForm({
  asset,
  onSave,
  onCancel,
}: {
  readonly asset: Asset;
  onSave(rights: AssetRights): void;
  onCancel(): void;
}) {
  const [rights, setRights] = useState<AssetRights>(() => rightsOf(asset));
  const name = rights.displayName.trim();
  const submit = (e: FormEvent) => {
    e.preventDefault();
    if (name === '') return;
    onSave({
      displayName: name,
      rechthebbende: rights.rechthebbende.trim(),
      fotobron: rights.fotobron.trim(),
    });
  };
  const field = (key: keyof AssetRights, label: string) => (
    <label className="asset-rights__field">
      <span>{label}</span>
      <input
        type="text"
        aria-label={label}
        value={rights[key]}
        onChange={(e) => setRights({ ...rights, [key]: e.target.value })}
      />
    </label>
  );
  return (
    <form className="asset-rights" aria-label={`Rights of ${asset.displayName}`} onSubmit={submit}>
      {field('displayName', 'Name')}
      {field('rechthebbende', 'Rights holder')}
      {field('fotobron', 'Credit')}
      <span className="asset-rights__actions">
        <button type="submit" className="btn primary small" disabled={name === ''}>
          Save
        </button>
        <button type="button" className="btn small" onClick={onCancel}>
          Cancel
        </button>
      </span>
    </form>
  );
}

export function AssetList({
  assets,
  locked,
  problems = NO_NOTES,
  downloadErrors = NO_NOTES,
  onAdd,
  onRemove,
  onPreview,
  onRetry,
  onEditRights,
}: AssetListProps) {
  const [editing, setEditing] = useState<string | null>(null);
  const edited = assets.find((a) => a.id === editing) ?? null;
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
              {(a.rechthebbende !== '' || a.fotobron !== '') && (
                <span className="asset-rights__summary" title="Rights holder · Credit">
                  {[a.rechthebbende, a.fotobron].filter((t) => t !== '').join(' · ')}
                </span>
              )}
              <span className={`badge tone-${BADGE_TONE[a.status] ?? 'grey'}`}>{a.status}</span>
              {onEditRights && (
                <button
                  type="button"
                  className="btn small"
                  aria-label={`Edit rights of ${a.displayName}`}
                  disabled={locked}
                  onClick={() => setEditing(editing === a.id ? null : a.id)}
                >
                  Rights…
                </button>
              )}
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
      {edited && onEditRights && !locked && (
        <AssetRightsForm
          key={edited.id}
          asset={edited}
          onCancel={() => setEditing(null)}
          onSave={(rights) => {
            setEditing(null);
            onEditRights(edited, rights);
          }}
        />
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
