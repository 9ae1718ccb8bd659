// Reviewing result rows against the real backend: a row marked checked is
// stored and counted in the overview after a reload, five rows reviewed with
// the keyboard alone, times in the programme's timecode, and the review
// layout at 1,100 x 800 with the player, the evidence and at least 15 rows.

import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import path from 'node:path';
import { keepScreenshot, startServe, type Served } from './resultsFixtures';

const ROWS = 20;
const NAME = 'Late news';

let served: Served;
let broadcast: string;
let photo: string;
let clip: string;

function ffmpeg(args: string[]): void {
  execFileSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', ...args], { stdio: 'inherit' });
}

test.beforeAll(async () => {
  served = await startServe();
  // Small pictures: the machine running the tests may be busy.
  broadcast = path.join(served.media, 'late-news.webm');
  ffmpeg([
    '-f',
    'lavfi',
    '-i',
    `testsrc2=size=192x108:rate=25:duration=${ROWS * 2 + 1}`,
    '-c:v',
    'libvpx',
    '-deadline',
    'realtime',
    '-cpu-used',
    '8',
    broadcast,
  ]);
  photo = path.join(served.media, 'harbour.jpg');
  ffmpeg(['-f', 'lavfi', '-i', 'smptebars=size=192x108', '-frames:v', '1', photo]);
  clip = path.join(served.media, 'stadium.webm');
  ffmpeg([
    '-f',
    'lavfi',
    '-i',
    'testsrc=size=192x108:rate=25:duration=6',
    '-c:v',
    'libvpx',
    '-deadline',
    'realtime',
    '-cpu-used',
    '8',
    clip,
  ]);
});
test.afterAll(async () => {
  await served?.stop();
});

const tc = (t: number) =>
  [Math.floor(t / 3600), Math.floor(t / 60) % 60, t % 60, 0].map((n) => String(n).padStart(2, '0')).join(':');

interface StoredRow {
  id: string;
  start: string;
  end: string;
  description: string;
  assetStart?: number;
  checked?: boolean;
}

/** A fresh session with a broadcast, a photo and a clip, and 20 stored rows. */
async function makeSession(): Promise<string> {
  const s = await served.invoke<{ projectId: string }>('create_session', { name: NAME });
  const sessionId = s.projectId;
  await served.invoke('set_broadcast', { sessionId, path: broadcast, displayName: 'late-news.webm' });
  await served.invoke('add_local_assets', { sessionId, paths: [photo, clip] });
  await served.invoke('set_start_timecode', { sessionId, timecode: '10:00:00:00' });
  const rows = Array.from({ length: ROWS }, (_, i) => ({
    id: `row-${i + 1}`,
    start: tc(i * 2),
    end: tc(i * 2 + 1),
    reference: 'ANP',
    description: i % 2 === 0 ? 'harbour.jpg' : 'stadium.webm',
    type: i % 2 === 0 ? 'photo' : 'video',
    rightholder: 'NOS',
    ...(i % 2 === 1 ? { assetStart: 1 + (i % 5) } : {}),
  }));
  await served.invoke('set_result_rows', { sessionId, rows });
  return sessionId;
}

async function storedRows(sessionId: string): Promise<StoredRow[]> {
  const p = await served.invoke<{ resultRows: StoredRow[] | null }>('get_session', { id: sessionId });
  return p.resultRows ?? [];
}

async function deleteSession(sessionId: string): Promise<void> {
  await served.invoke('delete_session', { id: sessionId });
}

async function openSession(page: Page) {
  await page
    .locator('li.session-row', { has: page.getByText(NAME, { exact: true }) })
    .getByRole('button', { name: 'edit' })
    .click();
  await expect(page.getByRole('heading', { name: `Results (${ROWS})` })).toBeVisible();
}

const results = (page: Page) => page.getByRole('region', { name: 'Results' });
const checks = (page: Page) =>
  results(page)
    .getByRole('checkbox', { name: 'Checked' })
    .evaluateAll((els) => els.map((e) => (e as HTMLInputElement).checked));
const selectedStart = (page: Page) =>
  results(page).locator('tr[aria-selected="true"]').getByLabel('Start', { exact: true });

test('a row marked checked survives a reload and is counted in the overview', async ({ page }) => {
  const sessionId = await makeSession();
  try {
    await page.goto(served.url);
    await openSession(page);
    await results(page).getByRole('checkbox', { name: 'Checked' }).nth(2).click();
    await expect.poll(async () => (await storedRows(sessionId))[2]?.checked).toBe(true);
    // Rows never checked are stored without the field.
    expect((await storedRows(sessionId)).filter((r) => 'checked' in r).map((r) => r.id)).toEqual(['row-3']);
    await page.reload();
    await expect(page.locator('li.session-row', { hasText: NAME })).toContainText(`1/${ROWS} checked`);
    await openSession(page);
    expect((await checks(page)).map((c, i) => (c ? i : -1)).filter((i) => i >= 0)).toEqual([2]);
  } finally {
    await deleteSession(sessionId);
  }
});

test('keyboard-only review of five rows', async ({ page }) => {
  const sessionId = await makeSession();
  try {
    await page.goto(served.url);
    await openSession(page);
    const video = page.locator('video.player__video');
    await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThanOrEqual(1);
    await page.keyboard.press('?');
    await expect(page.getByRole('dialog', { name: 'Keyboard shortcuts' })).toContainText('Next row');
    await page.keyboard.press('Escape');
    await expect(page.getByRole('dialog')).toHaveCount(0);
    await page.keyboard.press('/');
    await expect(page.getByRole('searchbox', { name: 'Filter rows' })).toBeFocused();
    await page.keyboard.press('Escape');
    await expect(page.getByRole('searchbox', { name: 'Filter rows' })).not.toBeFocused();
    // Rows 1 to 5 in turn: select, play from the start, pause, one frame on, mark checked.
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('j');
      await expect(selectedStart(page)).toHaveValue(tc(i * 2));
      await page.keyboard.press('p');
      await expect(video).toHaveJSProperty('paused', false);
      await page.keyboard.press('ArrowDown');
      await expect(video).toHaveJSProperty('paused', true);
      const at = await video.evaluate((v: HTMLVideoElement) => v.currentTime);
      expect(at).toBeGreaterThanOrEqual(i * 2);
      expect(at).toBeLessThan(i * 2 + 2);
      await page.keyboard.press('Alt+ArrowRight');
      await expect
        .poll(() => video.evaluate((v: HTMLVideoElement) => v.currentTime))
        .toBeCloseTo(at + 0.04, 2);
      await page.keyboard.press('c');
    }
    await expect
      .poll(async () => (await storedRows(sessionId)).filter((r) => r.checked).map((r) => r.id))
      .toEqual(['row-1', 'row-2', 'row-3', 'row-4', 'row-5']);
    expect((await checks(page)).slice(0, 6)).toEqual([true, true, true, true, true, false]);
    // Back one row, and "c" takes its mark off again.
    await page.keyboard.press('k');
    await expect(selectedStart(page)).toHaveValue(tc(3 * 2));
    await page.keyboard.press('c');
    await expect
      .poll(async () => (await storedRows(sessionId)).filter((r) => r.checked).map((r) => r.id))
      .toEqual(['row-1', 'row-2', 'row-3', 'row-5']);
  } finally {
    await deleteSession(sessionId);
  }
});

test('times in the programme timecode, remembered, rows stored relative to the file', async ({ page }) => {
  const sessionId = await makeSession();
  try {
    await page.goto(served.url);
    await openSession(page);
    const start = results(page).getByLabel('Start', { exact: true });
    await expect(start.nth(1)).toHaveValue('00:00:02:00');
    await page.getByRole('checkbox', { name: 'Programme timecode' }).check();
    await expect(start.nth(1)).toHaveValue('10:00:02:00');
    await expect(page.getByRole('timer', { name: 'Playhead timecode' })).toHaveText('10:00:00:00');
    const track = page.getByRole('group', { name: `Timeline of ${ROWS} rows` });
    const box = (await track.boundingBox())!;
    await page.mouse.move(box.x + 2, box.y + 7);
    await expect(track).toHaveAttribute('title', 'harbour.jpg · 10:00:00:00–10:00:01:00');

    await start.nth(1).fill('10:00:04:05');
    await start.nth(1).press('Enter');
    await expect(start.nth(1)).toHaveValue('10:00:04:05');
    await expect.poll(async () => (await storedRows(sessionId))[1]?.start).toBe('00:00:04:05');

    await page.reload();
    await openSession(page);
    await expect(page.getByRole('checkbox', { name: 'Programme timecode' })).toBeChecked();
    await expect(start.nth(1)).toHaveValue('10:00:04:05');
    await page.getByRole('checkbox', { name: 'Programme timecode' }).uncheck();
    await expect(start.nth(1)).toHaveValue('00:00:04:05');
  } finally {
    await deleteSession(sessionId);
  }
});

test('the review layout shows the player, the evidence and at least 15 rows at 1,100 x 800', async ({
  page,
}) => {
  const sessionId = await makeSession();
  try {
    await page.setViewportSize({ width: 1100, height: 800 });
    await page.goto(served.url);
    await openSession(page);
    await page.getByRole('checkbox', { name: 'Review layout' }).check();
    await expect(page.getByRole('button', { name: 'Add files' })).toBeHidden();

    // The second row: a clip, its frame at the matched moment beside the broadcast's.
    await page.keyboard.press('j');
    await page.keyboard.press('j');
    const evidence = page.getByRole('region', { name: 'Evidence' });
    const assetFrame = evidence.getByLabel('Asset stadium.webm');
    const broadcastFrame = evidence.getByLabel("Broadcast at the row's start");
    // The matched moment is the row's assetStart where the scanner reported one.
    const matched = String((await storedRows(sessionId))[1]?.assetStart ?? 0);
    await expect(assetFrame).toHaveAttribute('data-seconds', matched);
    await expect(broadcastFrame).toHaveAttribute('data-seconds', '2');
    await expect
      .poll(() => assetFrame.evaluate((v: HTMLVideoElement) => v.currentTime))
      .toBe(Number(matched));
    await expect.poll(() => broadcastFrame.evaluate((v: HTMLVideoElement) => v.currentTime)).toBe(2);
    await expect(evidence).toContainText('Broadcast at 00:00:02:00');

    // What is on screen, not covered by anything else.
    const onScreen = () =>
      page.evaluate(() => {
        const shown = (el: Element) => {
          const r = el.getBoundingClientRect();
          if (r.width === 0 || r.top < 0 || r.left < 0 || r.bottom > innerHeight || r.right > innerWidth)
            return false;
          const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return hit !== null && (el === hit || el.contains(hit));
        };
        return {
          rows: [...document.querySelectorAll('.results__row')].filter(shown).length,
          player: shown(document.querySelector('video.player__video')!),
          evidence: [...document.querySelectorAll('.evidence__picture')].filter(shown).length,
        };
      });
    // The page as it opens: switching the layout left it scrolled down to the toolbar.
    await page.evaluate(() => window.scrollTo(0, 0));
    await expect(page.getByRole('button', { name: '← Back' })).toBeInViewport();
    expect(await onScreen()).toEqual({ rows: expect.any(Number), player: true, evidence: 2 });
    expect((await onScreen()).rows).toBeGreaterThanOrEqual(15);
    await page.mouse.move(0, 0);
    await page.waitForTimeout(300);
    keepScreenshot(await page.screenshot(), 'review-layout.png', true);

    // The photo row: the photo itself.
    await page.keyboard.press('k');
    await expect(evidence.getByRole('img', { name: 'Asset harbour.jpg' })).toBeVisible();

    // Remembered over a reload.
    await page.reload();
    await openSession(page);
    await expect(page.getByRole('checkbox', { name: 'Review layout' })).toBeChecked();
    await expect(page.getByRole('button', { name: 'Add files' })).toBeHidden();
    await page.getByRole('button', { name: 'Show setup' }).click();
    await expect(page.getByRole('button', { name: 'Add files' })).toBeVisible();

    // A narrow window keeps the stacked layout, the player above the rows.
    await page.setViewportSize({ width: 760, height: 700 });
    const video = (await page.locator('video.player__video').boundingBox())!;
    const table = (await results(page).boundingBox())!;
    expect(video.x + video.width).toBeLessThanOrEqual(760);
    expect(table.y).toBeGreaterThan(video.y);
  } finally {
    await deleteSession(sessionId);
  }
});
