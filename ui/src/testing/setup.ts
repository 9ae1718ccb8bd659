import '@testing-library/jest-dom/vitest';
import { cleanup } from '@testing-library/react';
import { afterEach } from 'vitest';
import { setTransport } from '../bridge';
import { setPlatform } from '../platform';

afterEach(() => {
  cleanup();
  setTransport(null);
  setPlatform(null);
});
