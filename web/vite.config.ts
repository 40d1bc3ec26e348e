import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import path from 'node:path';
import { droneModelPlugin } from './tools/droneModel.js';

export default defineConfig({
  plugins: [react(), droneModelPlugin()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    // keep the theme values as written: extensions and widgets read them back
    cssMinify: false,
    chunkSizeWarningLimit: 4096,
  },
  resolve: {
    // the browser tests live outside web/ but use its packages
    alias: { 'playwright-core': path.resolve(import.meta.dirname, 'node_modules/playwright-core') },
  },
  test: {
    environment: 'jsdom',
    include: ['{app,shell,views,controls,assistant,tools}/**/*.test.{ts,tsx}', 'tests/**/*.test.ts'],
    setupFiles: ['tests/setup.ts'],
    // jsdom start-up on a loaded two-core machine can pass the default 5 s
    testTimeout: 20000,
  },
});
