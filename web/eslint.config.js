// Lint of the front end: typescript-eslint's recommended rules, the React hooks rules, and
// the local rule that keeps every effect returning nothing or a cleanup function.
import { defineConfig } from 'eslint/config';
import tseslint from 'typescript-eslint';
import reactHooks from 'eslint-plugin-react-hooks';
import effectCleanup from './tools/eslint/effectCleanup.js';

export default defineConfig({ ignores: ['dist/**', 'public/**', 'node_modules/**'] }, tseslint.configs.recommended, {
  files: ['**/*.{ts,tsx}'],
  languageOptions: {
    parserOptions: { projectService: true, tsconfigRootDir: import.meta.dirname },
  },
  plugins: {
    'react-hooks': reactHooks,
    local: { rules: { 'effect-cleanup': effectCleanup } },
  },
  rules: {
    // as the compiler's own check: a leading underscore marks a parameter kept for its place
    '@typescript-eslint/no-unused-vars': ['error', { argsIgnorePattern: '^_', ignoreRestSiblings: true }],
    'react-hooks/rules-of-hooks': 'error',
    'react-hooks/exhaustive-deps': 'error',
    'local/effect-cleanup': 'error',
  },
});
