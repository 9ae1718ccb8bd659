// The results view against the real backend: import items from a rundown
// episode and watch their downloads, scan with the fixture scanner and see
// the progress panel and then the rows, edit a cell and find it stored after
// a reload, copy the rows out, and steer the broadcast player.

import { expect, test, type Page } from '@playwright/test';
import path from 'node:path';
import {
  keepScreenshot,
  makeBroadcast,
  startRundown,
  startServe,
  type Rundown,
  type Served,
} from './resultsFixtures';

let served: Served;
let rundown: Rundown;
let broadcast: string;

test.beforeAll(async () => {
  rundown = await startRundown();
  served = await startServe({ QUELLARY_FIXTURE_STEP: '0.7' });
  broadcast = makeBroadcast(path.join(served.media, 'evening-news.webm'), 12);
});
test.afterAll(async () => {
  await served?.stop();
  await rundown?.stop();
});

test.use({ permissions: ['clipboard-read', 'clipboard-write'] });

const NAME = 'Evening news';

async function openSession(page: Page) {
  await page
    .locator('li.session-row', { has: page.getByText(NAME, { exact: true }) })
    .getByRole('button', { name: 'edit' })
    .click();
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeVisible();
}

const results = (page: Page) => page.getByRole('region', { name: 'Results' });
const cellValues = (page: Page, label: string) =>
  results(page)
    .getByLabel(label, { exact: true })
    .evaluateAll((els) => els.map((e) => (e as HTMLInputElement).value));
const playhead = (page: Page) => page.getByRole('timer', { name: 'Playhead timecode' });
const videoTime = (page: Page) => page.locator('video').evaluate((v: HTMLVideoElement) => v.currentTime);

test('import, scan, edit, copy out and play', async ({ page }) => {
  await page.goto(served.url);

  // A session with the broadcast and a start timecode.
  await page.getByRole('button', { name: '+ Add session' }).click();
  await page.getByRole('textbox', { name: 'Session name' }).fill(NAME);
  await page.getByRole('button', { name: 'Create' }).click();
  await page.evaluate((p) => {
    window.__tessavaneDialog = async () => [p];
  }, broadcast);
  await page.getByRole('button', { name: 'Choose broadcast…' }).click();
  await expect(page.getByText('evening-news.webm', { exact: true })).toBeVisible();
  const start = page.getByRole('textbox', { name: 'Start timecode' });
  await start.fill('10:00:00:00');
  await start.press('Tab');

  // Import two items of the first episode; their downloads reach "ready".
  await page.getByPlaceholder('Paste the ruzoriv API URL').fill(rundown.feedUrl);
  await page.getByRole('button', { name: 'Fetch' }).click();
  await page.getByRole('button', { name: 'Monday 20:00' }).click();
  const ticks = page.getByRole('list', { name: 'Items' }).getByRole('checkbox');
  await expect(ticks).toHaveCount(2);
  for (const t of await ticks.all()) await expect(t).toBeChecked();
  keepScreenshot(await page.locator('.yd-import').screenshot(), 'import-panel.png', true);
  await page.getByRole('button', { name: 'Import selected' }).click();
  await expect(page.getByRole('button', { name: 'Preview Harbour at dawn' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Preview Choir "Noord"' })).toBeVisible();
  expect(rundown.requests).toEqual(expect.arrayContaining(['/proxies/harbour.jpg', '/proxies/choir.wav']));

  // Scan: the progress panel, then the rows.
  await page.getByRole('button', { name: 'Scan this session' }).click();
  await expect(page.getByRole('progressbar')).toBeVisible();
  await expect(page.getByText(/Decoding broadcast|Matching assets/)).toBeVisible();
  await expect(page.getByText(/^Elapsed \d+:\d\d$/)).toBeVisible();
  keepScreenshot(await page.locator('.scan-progress').screenshot(), 'scan-progress.png', true);
  await expect(page.getByRole('heading', { name: 'Results (2)' })).toBeVisible({ timeout: 20_000 });
  // The panel keeps the last status line, now at 100 %.
  await expect(page.locator('.scan-progress')).toContainText('Matching assets100%');
  expect(await cellValues(page, 'Description')).toEqual(['Harbour at dawn', 'Choir "Noord"']);
  expect(await cellValues(page, 'Start')).toEqual(['00:00:01:00', '00:00:04:00']);
  expect(await cellValues(page, 'Reference')).toEqual(['ANP / Kees Vos', 'ANP / Kees Vos']);
  expect(await cellValues(page, 'Rightholder')).toEqual(['NOS & partners', 'NOS & partners']);

  // An edit is stored 400 ms after it and is there after a reload.
  const description = results(page).getByLabel('Description', { exact: true }).first();
  await description.fill('  Harbour at dawn, wide  ');
  await description.press('Tab');
  await expect(description).toHaveValue('Harbour at dawn, wide');
  await expect
    .poll(async () => {
      const s = await served.invoke<{ resultRows: { description: string }[] | null }[]>('list_sessions', {});
      return s[0]?.resultRows?.[0]?.description;
    })
    .toBe('Harbour at dawn, wide');
  await page.reload();
  await openSession(page);
  expect(await cellValues(page, 'Description')).toEqual(['Harbour at dawn, wide', 'Choir "Noord"']);
  await expect(page.getByText('A newer scan result is available.', { exact: false })).toHaveCount(0);

  // Copy-out, shifted by the start timecode, with quoting.
  await results(page).getByRole('button', { name: 'Copy' }).click();
  await expect(page.getByRole('status')).toHaveText('Copied to clipboard');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe(
    '10:00:01:00\t10:00:03:00\t0:00:02\tANP / Kees Vos\tHarbour at dawn, wide\tFoto\tNOS & partners\n' +
      '10:00:04:00\t10:00:06:00\t0:00:02\tANP / Kees Vos\t"Choir ""Noord"""\tAudio\tNOS & partners\n',
  );

  // The player: jump to the second row (the position the jump seeks to is
  // recorded, as playing moves on at once), pause, put the player inside the
  // row, one frame on.
  const video = page.locator('video');
  await expect.poll(() => video.evaluate((v: HTMLVideoElement) => v.readyState)).toBeGreaterThanOrEqual(1);
  await video.evaluate((v: HTMLVideoElement & { seeks?: number[] }) => {
    v.seeks = [];
    v.addEventListener('seeking', () => v.seeks!.push(v.currentTime));
  });
  const takeSeeks = () =>
    video.evaluate((v: HTMLVideoElement & { seeks?: number[] }) => v.seeks!.splice(0, v.seeks!.length));
  await results(page).getByTitle('Jump to this timecode in the video').nth(1).click();
  await expect.poll(takeSeeks).toEqual([4]);
  await expect(video).toHaveJSProperty('paused', false);
  await page.keyboard.press('ArrowDown');
  await expect(video).toHaveJSProperty('paused', true);
  await video.evaluate((v: HTMLVideoElement) => {
    v.currentTime = 4.52;
  });
  await expect(playhead(page)).toHaveText('00:00:04:13');
  await expect(results(page).getByRole('row').nth(2)).toHaveClass(/results__row--current/);
  await expect(results(page).getByRole('row').nth(1)).not.toHaveClass(/results__row--current/);
  await page.keyboard.press('Alt+ArrowRight');
  await expect(playhead(page)).toHaveText('00:00:04:14');
  expect(await videoTime(page)).toBeCloseTo(4.56, 3);

  // The playhead bar copies the playhead timecode.
  await page.getByTitle('Copy current timecode').click();
  await expect(page.getByRole('status')).toHaveText('Copied timecode');
  expect(await page.evaluate(() => navigator.clipboard.readText())).toBe('00:00:04:14');

  // A click inside a timeline mark seeks to its row's start (row 1: 1 s to 3 s
  // of 12 s, first lane), a click beside the marks to the point clicked.
  const track = page.getByRole('group', { name: 'Timeline of 2 rows' });
  const box = (await track.boundingBox())!;
  await page.mouse.move(box.x + (box.width * 2) / 12, box.y + 7);
  await expect(track).toHaveAttribute('title', 'Harbour at dawn, wide · 00:00:01:00–00:00:03:00');
  await takeSeeks();
  await page.mouse.click(box.x + (box.width * 2) / 12, box.y + 7);
  await expect.poll(takeSeeks).toEqual([1]);
  await page.mouse.click(box.x + (box.width * 9) / 12, box.y + 7);
  await expect.poll(async () => (await takeSeeks())[0]).toBeCloseTo(9, 1);
  await page.keyboard.press('ArrowDown');
  await page.locator('video').evaluate((v: HTMLVideoElement) => {
    v.currentTime = 4.5;
  });
  await expect(playhead(page)).toHaveText('00:00:04:13');
  await page.mouse.move(0, 0);
  keepScreenshot(await page.screenshot({ fullPage: true }), 'results-view.png', true);
});
