// The interface against the real backend: sessions, broadcast and assets,
// start timecode, rename, a queue of two scans with the fixture scanner,
// cancel, reset and delete.

import { expect, test, type Page } from '@playwright/test';
import fs from 'node:fs';
import path from 'node:path';
import { line, startServe, writeBroadcastScript, type Served } from './serve';

const ARTIFACTS = process.env.TESSAVANE_ARTIFACTS ?? path.resolve('test-results');

// A 1x1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNkqPlfDwAE0gIIk4B0PQAAAABJRU5ErkJggg==',
  'base64',
);

test.describe.configure({ mode: 'serial' });

let served: Served;
let page: Page;
const m = (f: string) => path.join(served.media, f);

test.beforeAll(async ({ browser }) => {
  served = await startServe();
  page = await browser.newPage();
  writeBroadcastScript(m('morning.mp4'), [
    line({ type: 'progress', percent: 40, status: 'Matching clips' }),
    ['wait_file', m('go-a')],
    line({ type: 'result', data: [{ asset: 'clip.mp4', type: 'video', start: '00:00:10', duration: 3 }] }),
    ['exit', 0],
  ]);
  writeBroadcastScript(m('evening.mp4'), [
    line({ type: 'progress', percent: 10, status: 'Decoding' }),
    ['hang'],
  ]);
  fs.writeFileSync(m('clip.mp4'), 'not a video');
  fs.writeFileSync(m('still.png'), PNG);
});
test.afterAll(async () => {
  await page?.close();
  await served?.stop();
});

/** The answer the next open-file dialogs give. */
async function answerDialog(page: Page, answer: string | string[] | null) {
  await page.evaluate((a) => {
    window.__tessavaneDialog = async () => a;
  }, answer);
}

/** Answers the next yes/no question and returns its text. */
function nextQuestion(page: Page, accept: boolean): Promise<string> {
  return new Promise((resolve) => {
    page.once('dialog', async (d) => {
      const text = d.message();
      if (accept) await d.accept();
      else await d.dismiss();
      resolve(text);
    });
  });
}

function row(page: Page, name: string) {
  return page.locator('li.session-row', { has: page.getByText(name, { exact: true }) });
}

async function shot(page: Page, name: string) {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  await page.mouse.move(1, 1);
  await page.screenshot({ path: path.join(ARTIFACTS, name), fullPage: false });
}

async function createSession(page: Page, name: string) {
  await page.getByRole('button', { name: '+ Add session' }).click();
  await page.getByRole('textbox', { name: 'Session name' }).fill(name);
  await page.getByRole('button', { name: 'Create' }).click();
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeVisible();
}

async function setUpSession(page: Page, broadcast: string, files: string[]) {
  await answerDialog(page, [broadcast]);
  await page.getByRole('button', { name: 'Choose broadcast…' }).click();
  await expect(page.getByText(path.basename(broadcast), { exact: true })).toBeVisible();
  await answerDialog(page, files);
  await page.getByRole('button', { name: 'Add files' }).click();
  await expect(page.getByRole('heading', { name: `Assets (${files.length})` })).toBeVisible();
}

test('a session gets a broadcast, assets, a start timecode and a new name', async () => {
  await page.goto(served.url);
  await expect(page).toHaveTitle('Tessavane');
  await expect(page.getByText('No sessions yet. Click "Add session" to start.')).toBeVisible();

  // First session: broadcast, assets, start timecode, rename.
  await createSession(page, 'Morning draft');
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
  await setUpSession(page, m('morning.mp4'), [m('clip.mp4'), m('still.png')]);
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeEnabled();

  const tc = page.getByRole('textbox', { name: 'Start timecode' });
  await expect(tc).toHaveValue('00:00:00:00');
  await tc.fill('10:0:5');
  await tc.press('Tab');
  await expect(tc).toHaveValue('10:00:05:00');
  await tc.fill('1:30');
  await tc.blur();
  await expect(tc).toHaveValue('00:01:30:00');

  await page.getByRole('button', { name: 'Morning draft' }).click();
  const nameField = page.getByRole('textbox', { name: 'Session name' });
  await nameField.fill('  Morning news ');
  await nameField.press('Enter');
  await expect(page.getByRole('button', { name: 'Morning news' })).toBeVisible();

  await shot(page, 'ui-session-view.png');
});

test('the values are stored', async () => {
  await page.getByRole('button', { name: '← Back' }).click();
  await page.reload();
  await page.getByRole('button', { name: 'edit' }).click();
  await expect(page.getByRole('textbox', { name: 'Start timecode' })).toHaveValue('00:01:30:00');
  await expect(page.getByText('morning.mp4', { exact: true })).toBeVisible();
  await page.getByRole('button', { name: '← Back' }).click();
});

test('two sessions are scanned one after the other; the second is cancelled', async () => {
  await createSession(page, 'Evening news');
  await setUpSession(page, m('evening.mp4'), [m('clip.mp4')]);
  await page.getByRole('button', { name: '← Back' }).click();

  await expect(row(page, 'Morning news').getByText('idle')).toBeVisible();
  await expect(row(page, 'Morning news').getByText('\u2014')).toBeVisible();
  await expect(page.getByRole('button', { name: 'Scan (0)' })).toBeDisabled();
  await page.getByRole('checkbox', { name: 'select Morning news' }).check();
  await page.getByRole('checkbox', { name: 'select Evening news' }).check();
  await page.getByRole('button', { name: 'Scan (2)' }).click();

  // Morning runs, Evening waits.
  await expect(row(page, 'Morning news').getByText('scanning 40%')).toBeVisible();
  await expect(row(page, 'Evening news').getByText('queued')).toBeVisible();
  await expect(page.getByText('scanning 1 of 2 \u00b7 "Morning news"')).toBeVisible();
  await expect(page.getByRole('button', { name: 'reset Morning news' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'delete Morning news' })).toBeDisabled();
  await shot(page, 'ui-overview.png');

  // The running session's view is locked.
  await row(page, 'Morning news').getByRole('button', { name: 'edit' }).click();
  await expect(page.getByRole('heading', { name: 'Morning news' })).toBeVisible();
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeDisabled();
  await expect(page.getByRole('button', { name: 'Morning news' })).toHaveCount(0);
  await page.getByRole('button', { name: '← Back' }).click();

  // Morning finishes; Evening starts.
  fs.writeFileSync(m('go-a'), '');
  await expect(row(page, 'Morning news').getByText('done')).toBeVisible();
  await expect(row(page, 'Morning news').getByText(/^\d+ rows$/)).toBeVisible();
  await expect(row(page, 'Evening news').getByText('scanning 10%')).toBeVisible();
  await expect(page.getByText('scanning 2 of 2 \u00b7 "Evening news"')).toBeVisible();

  // Cancel stops it without a question.
  await page.getByRole('button', { name: 'Cancel' }).click();
  await expect(page.getByText(/^scanning \d+ of \d+/)).toHaveCount(0);
  await expect(row(page, 'Evening news').getByText('idle')).toBeVisible();
});

test('reset and delete ask first', async () => {
  let question = nextQuestion(page, false);
  await page.getByRole('button', { name: 'reset Morning news' }).click();
  expect(await question).toBe('Reset "Morning news"? This clears its results.');
  await expect(row(page, 'Morning news').getByText('done')).toBeVisible();
  question = nextQuestion(page, true);
  await page.getByRole('button', { name: 'reset Morning news' }).click();
  expect(await question).toBe('Reset "Morning news"? This clears its results.');
  await expect(row(page, 'Morning news').getByText('idle')).toBeVisible();

  // Delete, with its question.
  question = nextQuestion(page, false);
  await page.getByRole('button', { name: 'delete Evening news' }).click();
  expect(await question).toBe('Delete "Evening news"? This cannot be undone.');
  await expect(row(page, 'Evening news')).toHaveCount(1);
  question = nextQuestion(page, true);
  await page.getByRole('button', { name: 'delete Evening news' }).click();
  await question;
  await expect(row(page, 'Evening news')).toHaveCount(0);
  await expect(row(page, 'Morning news')).toHaveCount(1);
});

test('previews come through the media route', async () => {
  await row(page, 'Morning news').getByRole('button', { name: 'edit' }).click();
  await page.getByRole('button', { name: 'Preview still.png' }).click();
  const picture = page.getByRole('dialog', { name: 'still.png' }).locator('img');
  await expect(picture).toBeVisible();
  expect(await picture.evaluate((img: HTMLImageElement) => img.naturalWidth)).toBe(1);
  await page.keyboard.press('Escape');
  await page.getByRole('button', { name: 'Preview clip.mp4' }).click();
  await expect(
    page.getByRole('dialog', { name: 'clip.mp4' }).getByText("Couldn't load preview."),
  ).toBeVisible();
  await page.getByRole('button', { name: 'Close preview' }).click();
});
