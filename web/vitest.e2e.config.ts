import { defineConfig } from 'vitest/config';
import path from 'node:path';

// Browser tests: Debian's chromium against the real executable.
export default defineConfig({
  root: path.resolve(import.meta.dirname, '..'),
  resolve: {
    alias: { 'playwright-core': path.resolve(import.meta.dirname, 'node_modules/playwright-core') },
  },
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 90_000,
    hookTimeout: 90_000,
    fileParallelism: false,
  },
});
