// What the results-view browser tests run against: the real `tessavane
// --serve` (a copy of the built program in a temporary directory, with the
// results fixture scanner beside it as `quellary`), a loopback stand-in for
// the Yarrowdesk rundown service, and a short broadcast made with FFmpeg.

import { execFileSync, spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// npm runs the tests from ui/.
export const ROOT = process.env.TESSAVANE_ROOT ?? path.resolve('..');
export const ARTIFACTS = process.env.TESSAVANE_ARTIFACTS ?? path.resolve('test-results');

export interface Served {
  readonly url: string;
  readonly base: string;
  readonly token: string;
  readonly dir: string;
  readonly media: string;
  /** Calls a backend command over HTTP, as the page does. */
  invoke<T = unknown>(name: string, args: object): Promise<T>;
  stop(): Promise<void>;
}

function findProgram(): string {
  const candidates = [process.env.TESSAVANE_BIN, path.join(ROOT, 'build', 'app', 'tessavane')];
  for (const c of candidates) if (c && fs.existsSync(c)) return c;
  throw new Error('build/app/tessavane not found: run `make build` first');
}

export async function startServe(env: Record<string, string> = {}): Promise<Served> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessavane-results-'));
  const bin = path.join(dir, 'bin');
  const media = path.join(dir, 'media');
  const data = path.join(dir, 'data');
  for (const d of [bin, media, data]) fs.mkdirSync(d);
  const program = path.join(bin, 'tessavane');
  fs.copyFileSync(findProgram(), program);
  fs.chmodSync(program, 0o755);
  const scanner = path.join(bin, 'quellary');
  fs.copyFileSync(path.join(import.meta.dirname, 'fixtures', 'quellary-results.py'), scanner);
  fs.chmodSync(scanner, 0o755);

  const child: ChildProcess = spawn(program, ['--serve', '--data-dir', data], {
    env: { ...process.env, XDG_DATA_HOME: path.join(dir, 'xdg'), ...env },
    stdio: ['ignore', 'pipe', 'inherit'],
  });
  const url = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error('tessavane --serve printed no address')), 15_000);
    child.once('exit', (code) => reject(new Error(`tessavane --serve exited with ${code}`)));
    readline.createInterface({ input: child.stdout! }).once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
  });
  const parsed = new URL(url);
  const token = parsed.searchParams.get('token') ?? '';
  const base = parsed.origin;

  return {
    url,
    base,
    token,
    dir,
    media,
    async invoke<T>(name: string, args: object): Promise<T> {
      const res = await fetch(`${base}/invoke/${name}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', Authorization: `Bearer ${token}` },
        body: JSON.stringify(args),
      });
      const text = await res.text();
      if (!res.ok) throw new Error(`${name}: ${res.status} ${text}`);
      return (text === '' ? null : JSON.parse(text)) as T;
    },
    async stop() {
      if (child.exitCode === null) {
        const gone = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await Promise.race([gone, new Promise((r) => setTimeout(r, 5000))]);
        if (child.exitCode === null) child.kill('SIGKILL');
      }
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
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
