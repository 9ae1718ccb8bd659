// Starts the real `tessavane --serve` for a browser test: a copy of the built
// program in a temporary directory with the fixture scanner beside it (the
// program runs the `quellary` found next to its own executable), and a fresh
// data directory.

import { spawn, type ChildProcess } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import readline from 'node:readline';

// npm runs the tests from ui/.
export const ROOT = process.env.TESSAVANE_ROOT ?? path.resolve('..');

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

export interface ServeOptions {
  /** The fixture scanner copied beside the program as `quellary` (default: tests/fixtures/scanner). */
  readonly scanner?: string;
  /** Extra environment of the program (and so of the scanner it starts). */
  readonly env?: Readonly<Record<string, string>>;
}

function findProgram(): string {
  const candidates = [process.env.TESSAVANE_BIN, path.join(ROOT, 'build', 'app', 'tessavane')];
  for (const c of candidates) if (c && fs.existsSync(c)) return c;
  throw new Error('build/app/tessavane not found: run `make build` first');
}

function findScanner(): string {
  const p =
    process.env.TESSAVANE_FIXTURE_SCANNER ?? path.join(ROOT, 'tests', 'fixtures', 'scanner', 'quellary.py');
  if (!fs.existsSync(p)) throw new Error(`fixture scanner missing: ${p}`);
  return p;
}

function copyExecutable(from: string, to: string): void {
  fs.copyFileSync(from, to);
  fs.chmodSync(to, 0o755);
}

export async function startServe(options: ServeOptions = {}): Promise<Served> {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tessavane-e2e-'));
  const bin = path.join(dir, 'bin');
  const media = path.join(dir, 'media');
  const data = path.join(dir, 'data');
  for (const d of [bin, media, data]) fs.mkdirSync(d);
  const program = path.join(bin, 'tessavane');
  copyExecutable(findProgram(), program);
  copyExecutable(options.scanner ?? findScanner(), path.join(bin, 'quellary'));

  const child: ChildProcess = spawn(program, ['--serve', '--data-dir', data], {
    env: { ...process.env, XDG_DATA_HOME: path.join(dir, 'xdg'), ...options.env },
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
  if (!/^http:\/\/127\.0\.0\.1:\d+\/\?token=/.test(url)) throw new Error(`unexpected address line: ${url}`);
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

/** Writes the script the fixture scanner runs for a broadcast (see tests/fixtures/scanner). */
export function writeBroadcastScript(file: string, steps: readonly unknown[]): void {
  fs.writeFileSync(file, JSON.stringify(steps));
}

/** One scanner output line. */
export const line = (value: unknown): ['out', string] => ['out', `${JSON.stringify(value)}\n`];
