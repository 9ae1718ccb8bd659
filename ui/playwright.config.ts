import { defineConfig } from '@playwright/test';
import path from 'node:path';

// Browser tests of the interface served by the real `tessavane --serve`,
// driven in Debian's Chromium (nothing is downloaded).
const artifacts = process.env.TESSAVANE_ARTIFACTS ?? path.resolve('test-results');

export default defineConfig({
  testDir: 'e2e',
  testMatch: '*.spec.ts',
  timeout: 90_000,
  expect: { timeout: 10_000 },
  workers: 1,
  retries: 0,
  reporter: [['list']],
  outputDir: path.join(artifacts, 'playwright'),
  use: {
    headless: true,
    viewport: { width: 1100, height: 800 },
    screenshot: 'only-on-failure',
    trace: 'off',
    launchOptions: {
      executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium',
      args: [
        '--headless',
        '--no-sandbox',
        '--disable-gpu',
        '--disable-quic',
        '--no-first-run',
        '--disable-background-networking',
        '--disable-component-update',
        '--disable-sync',
      ],
    },
  },
});
