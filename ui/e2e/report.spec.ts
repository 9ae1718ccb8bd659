// Rights and the report against the real backend: an asset's name, rights
// holder and credit set in the asset list and filled into its rows, the rows
// saved as CSV and as an XLSX workbook (downloaded, then read back by
// Python's standard library: the csv module, and the workbook as zip + XML),
// and a still frame from the frame route beside the media route.

import { expect, test, type Page } from '@playwright/test';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { makeBroadcast, startServe, type Served } from './resultsFixtures';
import type { Project, ResultRow } from '../src/types';

let served: Served;
let sessionId: string;
let clip: string;

const NAME = 'Rights, report';
const row = (id: string, start: string, end: string, description: string, type: string): ResultRow => ({
  id,
  start,
  end,
  reference: '',
  description,
  type,
  rightholder: '',
});

test.beforeAll(async () => {
  served = await startServe();
  // FFmpeg beside the program, where the frame route looks for it.
  fs.symlinkSync(
    execFileSync('sh', ['-c', 'command -v ffmpeg']).toString().trim(),
    path.join(served.dir, 'bin', 'ffmpeg'),
  );
  clip = makeBroadcast(path.join(served.media, 'harbour.webm'), 3);
  const still = path.join(served.media, 'still.jpg');
  fs.writeFileSync(still, 'not really a picture');
  sessionId = (await served.invoke<Project>('create_session', { name: NAME })).projectId;
  await served.invoke('set_broadcast', { sessionId, path: clip, displayName: 'harbour.webm' });
  await served.invoke('add_local_assets', { sessionId, paths: [clip, still] });
  await served.invoke('set_start_timecode', { sessionId, timecode: '10:00:00:00' });
  await served.invoke('set_result_rows', {
    sessionId,
    rows: [
      row('row-1', '00:00:01:00', '00:00:03:00', 'harbour.webm', 'video'),
      { ...row('row-2', '00:00:02:00', '00:00:04:00', 'still.jpg', 'photo'), rightholder: '=HYPERLINK("x")' },
      row('row-3', '00:00:05:12', '00:00:06:00', 'harbour.webm', 'video'),
    ],
  });
});
test.afterAll(async () => {
  await served?.stop();
});

async function openSession(page: Page) {
  await page.goto(served.url);
  await page
    .locator('li.session-row', { has: page.getByText(NAME, { exact: true }) })
    .getByRole('button', { name: 'edit' })
    .click();
  await expect(page.getByRole('button', { name: 'Scan this session' })).toBeVisible();
}

function readBack<T>(kind: 'csv' | 'xlsx', file: string): T {
  const script = path.join(import.meta.dirname, 'fixtures', 'read_report.py');
  return JSON.parse(execFileSync('python3', [script, kind, file]).toString()) as T;
}

async function download(page: Page, button: string, dir: string): Promise<string> {
  const pending = page.waitForEvent('download');
  await page.getByRole('group', { name: 'Report' }).getByRole('button', { name: button }).click();
  const d = await pending;
  const file = path.join(dir, d.suggestedFilename());
  await d.saveAs(file);
  return file;
}

test('rights set on an asset fill its rows; the report is saved as CSV and XLSX', async ({ page }) => {
  await openSession(page);

  // Rights on a local asset, offered to its rows.
  await page.getByRole('button', { name: 'Edit rights of harbour.webm' }).click();
  const form = page.getByRole('form', { name: 'Rights of harbour.webm' });
  await form.getByLabel('Name').fill('Harbour aerial');
  await form.getByLabel('Rights holder').fill('NOS');
  await form.getByLabel('Credit').fill('ANP');
  const question = new Promise<string>((resolve) =>
    page.once('dialog', (d) => {
      resolve(d.message());
      void d.accept();
    }),
  );
  await form.getByRole('button', { name: 'Save' }).click();
  expect(await question).toBe(
    'Fill the 2 rows of "harbour.webm" with the name "Harbour aerial", rights holder "NOS" and credit "ANP"?',
  );
  await expect(page.getByText('NOS · ANP')).toBeVisible();
  await expect
    .poll(async () => {
      const p = await served.invoke<Project>('get_session', { id: sessionId });
      return p.resultRows?.map((r) => [r.description, r.rightholder, r.reference]);
    })
    .toEqual([
      ['Harbour aerial', 'NOS', 'ANP'],
      ['still.jpg', '=HYPERLINK("x")', ''],
      ['Harbour aerial', 'NOS', 'ANP'],
    ]);
  const stored = await served.invoke<Project>('get_session', { id: sessionId });
  expect(stored.assets[0]).toMatchObject({
    displayName: 'Harbour aerial',
    rechthebbende: 'NOS',
    fotobron: 'ANP',
    source: 'local',
  });

  // The report: times in the programme's timecode, as the copy-out.
  const dir = path.join(served.dir, 'downloads');
  fs.mkdirSync(dir);
  const csvFile = await download(page, 'Save CSV…', dir);
  expect(path.basename(csvFile)).toBe('Rights, report.csv');
  expect(readBack<string[][]>('csv', csvFile)).toEqual([
    ['Start', 'End', 'Duration', 'Reference', 'Description', 'Type', 'Rightholder'],
    ['10:00:01:00', '10:00:03:00', '0:00:02', 'ANP', 'Harbour aerial', 'Video', 'NOS'],
    ['10:00:02:00', '10:00:04:00', '0:00:02', '', 'still.jpg', 'Foto', `'=HYPERLINK("x")`],
    ['10:00:05:12', '10:00:06:00', '0:00:01', 'ANP', 'Harbour aerial', 'Video', 'NOS'],
  ]);

  const xlsxFile = await download(page, 'Save XLSX…', dir);
  expect(path.basename(xlsxFile)).toBe('Rights, report.xlsx');
  const book = readBack<Record<string, (string | number | null)[][]>>('xlsx', xlsxFile);
  expect(Object.keys(book)).toEqual(['Rows', 'Totals']);
  // Times are spreadsheet time values (days); compared in whole seconds.
  const seconds = (rows: (string | number | null)[][], col: number) =>
    rows.map((r, i) => (i === 0 ? r : r.map((v, j) => (j === col ? Math.round(Number(v) * 86400) : v))));
  expect(seconds(book.Rows ?? [], 2)).toEqual([
    ['Start', 'End', 'Duration', 'Reference', 'Description', 'Type', 'Rightholder'],
    ['10:00:01:00', '10:00:03:00', 2, 'ANP', 'Harbour aerial', 'Video', 'NOS'],
    ['10:00:02:00', '10:00:04:00', 2, null, 'still.jpg', 'Foto', '=HYPERLINK("x")'],
    ['10:00:05:12', '10:00:06:00', 1, 'ANP', 'Harbour aerial', 'Video', 'NOS'],
  ]);
  expect(seconds(book.Totals ?? [], 3)).toEqual([
    ['Asset', 'Type', 'Uses', 'Total time', 'Rightholder', 'Credit'],
    ['Harbour aerial', 'Video', 2, 3, 'NOS', 'ANP'],
    ['still.jpg', 'Foto', 1, 2, '=HYPERLINK("x")', null],
  ]);
});

test('a still frame of the session’s broadcast from the frame route', async ({ request }) => {
  const frame = (id: string, file: string, t: number) =>
    `${served.base}/${served.token}/media/frame?session=${id}&path=${encodeURIComponent(file)}&t=${t}`;
  const first = await request.get(frame(sessionId, clip, 1.5));
  expect(first.status()).toBe(200);
  expect(first.headers()['content-type']).toBe('image/jpeg');
  const again = await request.get(frame(sessionId, clip, 1.5));
  expect(await again.body()).toEqual(await first.body());
  // Another session does not name the file.
  const other = (await served.invoke<Project>('create_session', { name: 'Other' })).projectId;
  expect((await request.get(frame(other, clip, 1.5))).status()).toBe(404);
});
