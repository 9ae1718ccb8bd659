// Elapsed and remaining time of a running scan.

/**
 * Remaining seconds: elapsed × (100 − percent) / percent while the scan runs
 * and percent lies strictly between 0 and 100; otherwise none.
 */
export function remainingSeconds(running: boolean, percent: number, elapsedSec: number): number | null {
  if (!running || !(percent > 0 && percent < 100)) return null;
  return (elapsedSec * (100 - percent)) / percent;
}
