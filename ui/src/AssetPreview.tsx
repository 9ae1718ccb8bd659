// A modal that shows, plays or sounds one asset.

import { useEffect, useState } from 'react';
import { assetUrl } from './platform';
import type { Asset } from './types';

export interface AssetPreviewProps {
  readonly asset: Asset;
  onClose(): void;
}

const FAILED = "Couldn't load preview.";

function Media({ src, mediatype }: { src: string; mediatype: string }) {
  const [failed, setFailed] = useState(false);
  if (failed) return <p className="preview-failed">{FAILED}</p>;
  const onError = () => setFailed(true);
  switch (mediatype) {
    case 'photo':
      return <img className="preview-picture" src={src} alt="" onError={onError} />;
    case 'video':
      return <video className="preview-video" src={src} controls autoPlay onError={onError} />;
    default:
      return (
        <div className="preview-audio">
          <span className="preview-audio-icon" aria-hidden="true">
            {'\u{1F3B5}'}
          </span>
          <audio src={src} controls onError={onError} />
        </div>
      );
  }
}

export function AssetPreview({ asset, onClose }: AssetPreviewProps) {
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.preventDefault();
        onClose();
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const src = asset.localPath ? assetUrl(asset.localPath) : null;
  return (
    <div className="backdrop" onClick={onClose}>
      <div
        className="modal preview"
        role="dialog"
        aria-modal="true"
        aria-label={asset.displayName}
        onClick={(e) => e.stopPropagation()}
      >
        <div className="preview-header">
          <span className="preview-title" title={asset.displayName}>
            {asset.displayName}
          </span>
          <button type="button" className="btn icon" aria-label="Close preview" onClick={onClose} autoFocus>
            ✕
          </button>
        </div>
        <div className="preview-body">
          {src === null ? (
            <p className="preview-failed">{FAILED}</p>
          ) : (
            // A new source is judged afresh.
            <Media key={`${asset.mediatype}:${src}`} src={src} mediatype={asset.mediatype} />
          )}
        </div>
      </div>
    </div>
  );
}
