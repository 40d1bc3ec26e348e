import { defineConfig } from 'vitest/config';
import path from 'node:path';

// Front-end benchmarks: `cd web && npx vitest bench --run -c vitest.bench.config.ts`
export default defineConfig({
  root: path.resolve(import.meta.dirname, '..'),
  test: {
    environment: 'node',
    benchmark: { include: ['bench/web/**/*.bench.ts'] },
  },
});
