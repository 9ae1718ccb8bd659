// Nothing fails without the operator seeing it, against the real program and
// the real scanner: files that cannot be scanned are named before a scan and
// the assets a scan skipped after it; edits survive a reload; a session view
// says it is loading; import failures say what went wrong and a failed
// download can be retried; no false "newer scan result" notice.

import { expect, test, type Browser, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { makeBroadcast } from './resultsFixtures';
import { ROOT, startServe, type Served } from './serve';

test.describe.configure({ mode: 'serial' });

const NAME = 'Late news';
let served: Served;
let page: Page;
let cache: string;
const m = (f: string) => path.join(served.media, f);

/** The scanner the program ships, built beside it. */
function realScanner(): string {
  const p = process.env.TESSAVANE_SCANNER ?? path.join(ROOT, 'build', 'app', 'quellary');
  if (!fs.existsSync(p)) throw new Error(`scanner missing: ${p} (run make build)`);
  return p;
}

test.beforeAll(async ({ browser }, info) => {
  info.setTimeout(300_000); // two FFmpeg encodings on a busy machine
  cache = fs.mkdtempSync(path.join(os.tmpdir(), 'tessavane-e2e-cache-'));
  served = await startServe({ scanner: realScanner(), env: { XDG_CACHE_HOME: cache } });
  makeBroadcast(m('late.webm'), 12);
  // A clip of the broadcast (3 s to 7 s), which the scanner finds.
  execFileSync('ffmpeg', [
    '-hide_banner',
    '-loglevel',
    'error',
    '-y',
    '-ss',
    '3',
    '-t',
    '4',
    '-i',
    m('late.webm'),
    '-c:v',
    'libvpx',
    '-b:v',
    '300k',
    m('clip.webm'),
  ]);
  fs.writeFileSync(m('empty.mp4'), '');
  fs.copyFileSync(m('clip.webm'), m('soon-gone.webm'));
  page = await browser.newPage();
});
test.afterAll(async () => {
  await page?.close();
  await served?.stop();
  fs.rmSync(cache, { recursive: true, force: true });
});

async function answerDialog(p: Page, answer: string | string[]) {
  await p.evaluate((a) => {
    window.__tessavaneDialog = async () => a;
  }, answer);
}

const sessionRow = (p: Page, name: string) =>
  p.locator('li.session-row', { has: p.getByText(name, { exact: true }) });

async function openSession(p: Page, name = NAME) {
  await sessionRow(p, name).getByRole('button', { name: 'edit' }).click();
  await expect(p.getByRole('heading', { name: /^Assets \(/ })).toBeVisible();
}

const assetRow = (p: Page, name: string) => p.locator('li.asset-row', { hasText: name });
const results = (p: Page) => p.getByRole('region', { name: 'Results' });
const description = (p: Page) => results(p).getByLabel('Description', { exact: true }).first();

test('files that cannot be scanned are named before the scan, and the assets it skipped after it', async () => {
  test.setTimeout(300_000);
  await page.goto(served.url);
  await page.getByRole('button', { name: '+ Add session' }).click();
  await page.getByRole('textbox', { name: 'Session name' }).fill(NAME);
  await page.getByRole('button', { name: 'Create' }).click();
  await answerDialog(page, [m('late.webm')]);
  await page.getByRole('button', { name: 'Choose broadcast…' }).click();
  await answerDialog(page, [
    m('clip.webm'),
    m('gone.mp4'),
    m('empty.mp4'),
    'relative.mp4',
    m('soon-gone.webm'),
  ]);
  await page.getByRole('button', { name: 'Add files' }).click();
  await expect(page.getByRole('heading', { name: 'Assets (5)' })).toBeVisible();

  // Before the scan: each unusable file with its reason; the stored status stays "ready".
  await expect(assetRow(page, 'gone.mp4')).toContainText('Cannot be scanned: file not found');
  await expect(assetRow(page, 'empty.mp4')).toContainText('Cannot be scanned: empty file');
  await expect(assetRow(page, 'relative.mp4')).toContainText('Cannot be scanned: not an absolute path');
  await expect(assetRow(page, 'clip.webm')).not.toContainText('Cannot be scanned');
  await expect(assetRow(page, 'soon-gone.webm')).not.toContainText('Cannot be scanned');
  // A file deleted after it was added is found when the view is opened again.
  fs.rmSync(m('soon-gone.webm'));
  await page.getByRole('button', { name: '← Back' }).click();
  await openSession(page);
  await expect(assetRow(page, 'soon-gone.webm')).toContainText('Cannot be scanned: file not found');
  await expect(assetRow(page, 'gone.mp4').locator('.badge')).toHaveText('ready');

  // The real scanner finds the clip and skips the other four; the view says which and why.
  await page.getByRole('button', { name: 'Scan this session' }).click();
  // (The synthetic picture repeats, so the clip may be found more than once.)
  await expect(results(page).getByRole('heading', { name: /^Results \([1-9]\d*\)$/ })).toBeVisible({
    timeout: 240_000,
  });
  const skipped = page.getByRole('region', { name: 'Skipped assets' });
  await expect(skipped).toContainText('The last scan skipped 4 assets');
  for (const name of ['gone.mp4', 'empty.mp4', 'relative.mp4', 'soon-gone.webm']) {
    await expect(skipped.getByRole('listitem').filter({ hasText: name })).toHaveText(
      new RegExp(`^${name}: \\S`),
    );
  }
  await expect(skipped).not.toContainText('clip.webm');
  // Stored with the result, in asset order.
  const sessions = await served.invoke<{ name: string; skipped?: { asset: string; reason: string }[] }[]>(
    'list_sessions',
    {},
  );
  expect(sessions.find((s) => s.name === NAME)?.skipped?.map((s) => s.asset)).toEqual([
    'gone.mp4',
    'empty.mp4',
    'relative.mp4',
    'soon-gone.webm',
  ]);

  // The overview marks the session: its report is incomplete.
  await page.getByRole('button', { name: '← Back' }).click();
  await expect(sessionRow(page, NAME).getByText('done')).toBeVisible();
  await expect(sessionRow(page, NAME).getByText('⚠ 4 skipped')).toBeVisible();
  // Still there after a reload: it is stored with the result.
  await page.reload();
  await expect(sessionRow(page, NAME).getByText('⚠ 4 skipped')).toBeVisible();
  await openSession(page);
  await expect(page.getByRole('region', { name: 'Skipped assets' })).toContainText(
    'The last scan skipped 4 assets',
  );
});

test('an edit followed at once by a reload is stored, and so is the text of a cell left open', async () => {
  await expect(description(page)).toHaveValue('clip.webm');
  await description(page).fill('Harbour, quick reload');
  await description(page).press('Tab');
  await page.reload(); // well within the 400 ms of the save
  await openSession(page);
  await expect(description(page)).toHaveValue('Harbour, quick reload');

  // Typed, never left: kept across the reload and stored.
  await description(page).fill('  Typed, not left ');
  await page.reload();
  await openSession(page);
  await expect(description(page)).toHaveValue('Typed, not left');
  const sessions = await served.invoke<{ name: string; resultRows: { description: string }[] }[]>(
    'list_sessions',
    {},
  );
  expect(sessions.find((s) => s.name === NAME)?.resultRows[0]?.description).toBe('Typed, not left');
});

async function freshProfile(browser: Browser): Promise<Page> {
  const context = await browser.newContext();
  const p = await context.newPage();
  await p.goto(served.url);
  return p;
}

test('edited rows do not raise a "newer scan result" notice in a fresh browser profile', async ({
  browser,
}) => {
  const fresh = await freshProfile(browser);
  try {
    await openSession(fresh);
    await expect(description(fresh)).toHaveValue('Typed, not left');
    await expect(fresh.getByText(/A newer scan result is available/)).toHaveCount(0);
  } finally {
    await fresh.context().close();
  }
  // The first profile, which built the rows, shows none either.
  await page.reload();
  await openSession(page);
  await expect(description(page)).toHaveValue('Typed, not left');
  await expect(page.getByText(/A newer scan result is available/)).toHaveCount(0);
});

test('a session view says it is loading until its record has arrived', async () => {
  await page.getByRole('button', { name: '← Back' }).click();
  let release!: () => void;
  const gate = new Promise<void>((r) => (release = r));
  await page.route('**/invoke/get_session', async (route) => {
    await gate;
    await route.continue();
  });
  try {
    await sessionRow(page, NAME).getByRole('button', { name: 'edit' }).click();
    await expect(page.getByText('Loading session…')).toBeVisible();
    await expect(page.getByRole('heading', { name: /^Assets \(/ })).toHaveCount(0);
    await expect(page.getByText('No matches yet. Run a scan to see results.')).toBeHidden();
    await expect(page.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
    await expect(page.getByRole('button', { name: 'Add files' })).toHaveCount(0);
    release();
    await expect(page.getByRole('heading', { name: 'Assets (5)' })).toBeVisible();
    await expect(page.getByText('Loading session…')).toHaveCount(0);
  } finally {
    release();
    await page.unroute('**/invoke/get_session');
  }
});

/**
 * A loopback rundown service: a feed of two episodes; the first holds a
 * photo and a sound whose proxy fails once (HTTP 500), the second answers
 * HTTP 500 with an HTML page.
 */
async function startRundown() {
  let base = '';
  let choirFailures = 1;
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://x');
    const json = (v: unknown) => {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(v));
    };
    if (pathname === '/feed') {
      json({
        folders: [
          { uid: 'ep-1', title: 'Monday 20:00', url: `${base}/episodes/1` },
          { uid: 'ep-2', title: 'Tuesday 20:00', url: `${base}/episodes/2` },
        ],
      });
    } else if (pathname === '/episodes/1') {
      json({
        items: [
          {
            uid: 'entry',
            fields: { fotobron: { plain: 'ANP' }, rechthebbende: { value: 'NOS' } },
            items: [
              { uid: 'harbour', title: 'Harbour at dawn', isimage: true, url: `${base}/proxies/harbour.jpg` },
              { uid: 'choir', title: 'Choir', isaudio: true, url: `${base}/proxies/choir.wav` },
            ],
          },
        ],
      });
    } else if (pathname === '/proxies/choir.wav' && choirFailures > 0) {
      choirFailures--;
      res.writeHead(500, { 'Content-Type': 'text/html' });
      res.end('<h1>Internal Server Error</h1>');
    } else if (pathname.startsWith('/proxies/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.from(`proxy of ${pathname}`));
    } else {
      res.writeHead(500, { 'Content-Type': 'text/html' });
      res.end('<h1>Internal Server Error</h1>');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return { feedUrl: `${base}/feed`, stop: () => new Promise<void>((r) => server.close(() => r())) };
}

test('import failures are explained, a failed download can be retried, imported items are marked', async () => {
  const rundown = await startRundown();
  try {
    await page.getByRole('button', { name: '← Back' }).click();
    await openSession(page);
    // Blanks around a pasted address do not break it.
    await page.getByRole('textbox', { name: 'Feed URL' }).fill(` ${rundown.feedUrl} `);
    await page.getByRole('button', { name: 'Fetch' }).click();
    await page.getByRole('button', { name: 'Tuesday 20:00' }).click();
    await expect(page.locator('.yd-import__error')).toHaveText(
      'Could not open the episode. The service did not answer with rundown data (an error page, or a wrong address?). (expected value at line 1 column 1)',
    );

    await page.getByRole('button', { name: 'Monday 20:00' }).click();
    const items = page.getByRole('list', { name: 'Items' });
    await expect(items.getByRole('checkbox')).toHaveCount(2);
    await page.getByRole('button', { name: 'Import selected' }).click();
    // The failed download says why and offers a retry.
    await expect(assetRow(page, 'Choir')).toContainText('Download failed: HTTP 500 Internal Server Error');
    await expect(assetRow(page, 'Harbour at dawn').locator('.badge')).toHaveText('ready');
    // Imported items lose their tick and are marked.
    await expect(items.getByRole('checkbox', { checked: true })).toHaveCount(0);
    await expect(items.getByRole('listitem').filter({ hasText: 'Harbour at dawn' })).toContainText(
      'in session (ready)',
    );
    await expect(items.getByRole('listitem').filter({ hasText: 'Choir' })).toContainText(
      'in session (error)',
    );

    await page.getByRole('button', { name: 'Retry download of Choir' }).click();
    await expect(assetRow(page, 'Choir').locator('.badge')).toHaveText('ready');
    await expect(assetRow(page, 'Choir')).not.toContainText('Download failed');
    await expect(items.getByRole('listitem').filter({ hasText: 'Choir' })).toContainText(
      'in session (ready)',
    );
  } finally {
    await rundown.stop();
  }
});
