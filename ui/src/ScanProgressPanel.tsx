// How far the scanner has come, how long it has run and roughly how long it
// still needs.
import { useEffect, useState } from 'react';
import { remainingSeconds } from './progress';
import { formatElapsed } from './timecode';
import type { ScanState } from './types';

export interface ScanProgressPanelProps {
  readonly scan: ScanState;
  readonly elapsedSec: number;
  readonly etaSec: number | null;
}

export function ScanProgressPanel({ scan, elapsedSec, etaSec }: ScanProgressPanelProps) {
  if (scan.error !== null) {
    return (
      <div className="scan-progress scan-progress--failed" role="alert">
        Scan failed: {scan.error}
      </div>
    );
  }
  if (!scan.running && scan.percent === 0) return null;
  const label = scan.status !== '' ? scan.status : scan.running ? 'Working...' : 'Done';
  const width = Math.min(100, Math.max(0, scan.percent));
  return (
    <div className="scan-progress">
      <div className="scan-progress__line">
        <span className="scan-progress__status">{label}</span>
        <span className="scan-progress__percent">{scan.percent}%</span>
      </div>
      <div
        className="scan-progress__bar"
        role="progressbar"
        aria-label="Scan progress"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={width}
      >
        <div className="scan-progress__fill" style={{ width: `${width}%` }} />
      </div>
      <div className="scan-progress__line scan-progress__times">
        <span>Elapsed {formatElapsed(elapsedSec)}</span>
        {etaSec !== null && <span>~{formatElapsed(etaSec)} left</span>}
      </div>
    </div>
  );
}

/** Tick of the elapsed time while a scan runs. */
export const ELAPSED_TICK_MS = 250;

/**
 * Seconds since `running` last became true while the caller was mounted (or
 * since mounting, when it was true then); 0 at first, frozen when it ends.
 */
export function useElapsedSeconds(running: boolean): number {
  const [elapsed, setElapsed] = useState(0);
  useEffect(() => {
    if (!running) return;
    const startedAt = performance.now();
    setElapsed(0);
    const id = setInterval(() => {
      setElapsed((performance.now() - startedAt) / 1000);
    }, ELAPSED_TICK_MS);
    return () => clearInterval(id);
  }, [running]);
  return elapsed;
}

/** The panel with the view's own elapsed and remaining time. */
export function LiveScanProgress({ scan }: { readonly scan: ScanState }) {
  const elapsedSec = useElapsedSeconds(scan.running);
  return (
    <ScanProgressPanel
      scan={scan}
      elapsedSec={elapsedSec}
      etaSec={remainingSeconds(scan.running, scan.percent, elapsedSec)}
    />
  );
}
