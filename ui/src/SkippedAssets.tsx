// The assets the last scan could not use: the results say nothing about
// them, so the operator must know which and why. Shown until the next
// result replaces the list (or a reset clears it).

import type { SkippedAsset } from './types';

export function SkippedAssets({ skipped }: { readonly skipped: readonly SkippedAsset[] }) {
  if (skipped.length === 0) return null;
  const n = skipped.length;
  return (
    <section className="skipped-assets" role="region" aria-label="Skipped assets">
      <h2>
        ⚠ The last scan skipped {n} {n === 1 ? 'asset' : 'assets'}: {n === 1 ? 'it is' : 'they are'} not in
        the results.
      </h2>
      <ul>
        {skipped.map((s, i) => (
          <li key={`${s.id}-${i}`}>
            <strong>{s.asset}</strong>: {s.reason}
          </li>
        ))}
      </ul>
    </section>
  );
}
