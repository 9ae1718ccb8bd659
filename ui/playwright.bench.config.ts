import { defineConfig } from '@playwright/test';
import base from './playwright.config';

// Browser benchmarks (not part of `make test`): npx playwright test -c playwright.bench.config.ts
export default defineConfig({ ...base, testMatch: '*.bench.ts', timeout: 180_000 });
