// Benchmark of the results view with 2,000 rows in Chromium against the real
// backend: the time from "edit" in the overview until the view is drawn with
// its rows (the table draws those in view), the time to apply one cell edit
// (from the cell losing focus until the next frame), and the time to move to
// the next row with the review key "j" (from the key until the next frame
// shows the row selected), each the median of several runs. Prints the figures.
//
//   cd ui && npx playwright test -c playwright.bench.config.ts

import { expect, test, type Page } from '@playwright/test';
import path from 'node:path';
import { makeBroadcast, startServe, type Served } from './resultsFixtures';

const ROWS = 2000;
const RUNS = 5;

let served: Served;
test.beforeAll(async () => {
  served = await startServe();
});
test.afterAll(async () => {
  await served?.stop();
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;

/** Opens the view; gives the time until drawn and the get_session round trip within it. */
async function openViewMs(page: Page): Promise<{ total: number; fetch: number }> {
  return page.evaluate(async (rows) => {
    let fetchMs = 0;
    const original = window.fetch;
    window.fetch = async (input, init) => {
      const t = performance.now();
      const res = await original(input, init);
      if (String(input).includes('/invoke/get_session')) {
        await res.clone().text();
        fetchMs += performance.now() - t;
      }
      return res;
    };
    const edit = [...document.querySelectorAll('button')].find((b) => b.textContent === 'edit')!;
    const t0 = performance.now();
    edit.click();
    await new Promise<void>((resolve) => {
      const check = () => {
        // The table draws the rows in view; the heading counts them all.
        const heading = document.querySelector('.results__title')?.textContent;
        if (heading === `Results (${rows})` && document.querySelector('.results__row')) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    const total = performance.now() - t0;
    window.fetch = original;
    return { total, fetch: fetchMs };
  }, ROWS);
}

async function editCellMs(page: Page, index: number, text: string): Promise<number> {
  return page.evaluate(
    async ({ index, text }) => {
      const input = document.querySelectorAll<HTMLInputElement>('input[aria-label="Description"]')[index]!;
      input.focus();
      const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
      setValue.call(input, text);
      input.dispatchEvent(new Event('input', { bubbles: true }));
      const t0 = performance.now();
      input.blur();
      await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      const ms = performance.now() - t0;
      if (input.value !== text) throw new Error(`edit not applied: ${input.value}`);
      return ms;
    },
    { index, text },
  );
}

/** Presses "j" on the window; gives the time until a frame shows the next row selected. */
async function moveRowMs(page: Page): Promise<number> {
  return page.evaluate(async () => {
    const before = document.querySelector('tr[aria-selected="true"]')?.getAttribute('data-id') ?? null;
    const t0 = performance.now();
    window.dispatchEvent(new KeyboardEvent('keydown', { key: 'j', bubbles: true, cancelable: true }));
    await new Promise<void>((resolve) => {
      const check = () => {
        const now = document.querySelector('tr[aria-selected="true"]')?.getAttribute('data-id') ?? null;
        if (now !== null && now !== before) resolve();
        else requestAnimationFrame(check);
      };
      check();
    });
    await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
    return performance.now() - t0;
  });
}

test(`results view with ${ROWS} rows`, async ({ page }) => {
  const session = await served.invoke<{ projectId: string }>('create_session', { name: 'Bench' });
  const broadcast = makeBroadcast(path.join(served.media, 'bench.webm'), 4);
  await served.invoke('set_broadcast', {
    sessionId: session.projectId,
    path: broadcast,
    displayName: 'bench.webm',
  });
  const types = ['video', 'photo', 'audio'];
  const rows = Array.from({ length: ROWS }, (_, i) => {
    const s = i * 3;
    const tc = (t: number) =>
      [Math.floor(t / 3600), Math.floor(t / 60) % 60, t % 60, 0]
        .map((n) => String(n).padStart(2, '0'))
        .join(':');
    return {
      id: `row-${i + 1}`,
      start: tc(s),
      end: tc(s + 2),
      reference: `Credit ${i % 37}`,
      description: `Asset number ${i + 1}`,
      type: types[i % 3],
      rightholder: `Holder ${i % 11}`,
    };
  });
  await served.invoke('set_result_rows', { sessionId: session.projectId, rows });

  await page.goto(served.url);
  // The renderer's main-thread CPU time, which the load of a shared machine
  // does not stretch the way it stretches wall time.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const cpuMs = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    return (metrics.find((m) => m.name === 'ThreadTime')?.value ?? 0) * 1000;
  };
  const openCpu: number[] = [];
  const editCpu: number[] = [];
  const open: number[] = [];
  const fetches: number[] = [];
  const edit: number[] = [];
  const move: number[] = [];
  const moveCpu: number[] = [];
  for (let run = 0; run < RUNS; run++) {
    await expect(page.getByRole('button', { name: 'edit' })).toBeVisible();
    let cpu = await cpuMs();
    const opened = await openViewMs(page);
    openCpu.push((await cpuMs()) - cpu);
    open.push(opened.total);
    fetches.push(opened.fetch);
    for (let k = 0; k < 3; k++) {
      cpu = await cpuMs();
      edit.push(await editCellMs(page, 5 + k, `Edited ${run}.${k}`));
      editCpu.push((await cpuMs()) - cpu);
    }
    // The edits left the focus in the table: hand the keys back to the review.
    await page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    for (let k = 0; k < 3; k++) {
      cpu = await cpuMs();
      move.push(await moveRowMs(page));
      moveCpu.push((await cpuMs()) - cpu);
    }
    await page.getByRole('button', { name: '← Back' }).click();
  }
  const fmt = (xs: number[]) => xs.map((x) => x.toFixed(0)).join(', ');
  console.log(`open view with ${ROWS} rows: median ${median(open).toFixed(0)} ms (runs: ${fmt(open)})`);
  console.log(
    `  of which get_session over HTTP: median ${median(fetches).toFixed(0)} ms (runs: ${fmt(fetches)})`,
  );
  console.log(`  main-thread CPU time: median ${median(openCpu).toFixed(0)} ms (runs: ${fmt(openCpu)})`);
  console.log(`apply one cell edit: median ${median(edit).toFixed(1)} ms (runs: ${fmt(edit)})`);
  console.log(`  main-thread CPU time: median ${median(editCpu).toFixed(1)} ms (runs: ${fmt(editCpu)})`);
  console.log(`move to the next row ("j"): median ${median(move).toFixed(1)} ms (runs: ${fmt(move)})`);
  console.log(`  main-thread CPU time: median ${median(moveCpu).toFixed(1)} ms (runs: ${fmt(moveCpu)})`);
});
