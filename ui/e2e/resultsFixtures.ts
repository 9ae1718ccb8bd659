// What the results-view browser tests run against: the real `tessavane
// --serve` (a copy of the built program in a temporary directory, with the
// results fixture scanner beside it as `quellary`), a loopback stand-in for
// the Yarrowdesk rundown service, and a short broadcast made with FFmpeg.

import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import path from 'node:path';
import { ROOT, startServe as startProgram, type Served } from './serve';

// npm runs the tests from ui/.
export const ARTIFACTS = process.env.TESSAVANE_ARTIFACTS ?? path.resolve('test-results');

export type { Served };

/** The real program with the results fixture scanner beside it. */
export function startServe(env: Record<string, string> = {}): Promise<Served> {
  return startProgram({ scanner: path.join(import.meta.dirname, 'fixtures', 'quellary-results.py'), env });
}

/** A broadcast of `seconds` at 25 frames per second (VP8 in WebM, which Chromium plays). */
export function makeBroadcast(file: string, seconds = 12): string {
  execFileSync(
    'ffmpeg',
    [
      '-hide_banner',
      '-loglevel',
      'error',
      '-y',
      '-f',
      'lavfi',
      '-i',
      `testsrc2=size=320x180:rate=25:duration=${seconds}`,
      '-c:v',
      'libvpx',
      '-b:v',
      '300k',
      '-deadline',
      'realtime',
      '-cpu-used',
      '8',
      file,
    ],
    { stdio: 'inherit' },
  );
  return file;
}

export interface Rundown {
  readonly feedUrl: string;
  /** Paths requested so far, in order. */
  readonly requests: string[];
  stop(): Promise<void>;
}

/**
 * A loopback rundown service: a feed of two episodes; the first holds a
 * rundown entry with rights fields and two media items (a photo and a
 * sound), the second a video item; proxies are small byte strings.
 */
export async function startRundown(): Promise<Rundown> {
  const requests: string[] = [];
  let base = '';
  const documents: Record<string, () => unknown> = {
    '/feed': () => ({
      folders: [
        { uid: 'ep-1', title: 'Monday 20:00', url: `${base}/episodes/1?key=abc` },
        { uid: 'ep-2', title: 'Tuesday 20:00', url: `${base}/episodes/2?key=abc` },
      ],
    }),
    '/episodes/1': () => ({
      title: 'Monday 20:00',
      items: [
        {
          uid: 'entry-harbour',
          fields: {
            fotobron: { plain: 'ANP / Kees Vos' },
            rechthebbende: { value: '<p>NOS &amp; partners</p>' },
          },
          items: [
            { uid: 'harbour', title: 'Harbour at dawn', isimage: true, url: `${base}/proxies/harbour.jpg` },
            { uid: 'choir', title: 'Choir "Noord"', isaudio: true, url: `${base}/proxies/choir.wav` },
          ],
        },
      ],
    }),
    '/episodes/2': () => ({
      items: [{ uid: 'stadium', title: 'Stadium', isvideo: true, url: `${base}/proxies/stadium.mp4` }],
    }),
  };
  const server = http.createServer((req, res) => {
    const { pathname } = new URL(req.url ?? '/', 'http://x');
    requests.push(pathname);
    const doc = documents[pathname];
    if (doc) {
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(JSON.stringify(doc()));
    } else if (pathname.startsWith('/proxies/')) {
      res.writeHead(200, { 'Content-Type': 'application/octet-stream' });
      res.end(Buffer.from(`proxy of ${pathname}`));
    } else {
      res.writeHead(404, { 'Content-Type': 'text/html' });
      res.end('<h1>Not found</h1>');
    }
  });
  await new Promise<void>((resolve) => server.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  return {
    feedUrl: `${base}/feed`,
    requests,
    stop: () => new Promise<void>((resolve) => server.close(() => resolve())),
  };
}

/**
 * Saves a screenshot to the artifacts folder and, for `doc` ones when
 * TESSAVANE_DOC_SCREENSHOTS=1, also to docs/screenshots/.
 */
export function keepScreenshot(png: Buffer, name: string, doc = false): void {
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  fs.writeFileSync(path.join(ARTIFACTS, name), png);
  if (doc && process.env.TESSAVANE_DOC_SCREENSHOTS === '1') {
    const dir = path.join(ROOT, 'docs', 'screenshots');
    fs.mkdirSync(dir, { recursive: true });
    fs.writeFileSync(path.join(dir, name), png);
  }
}
