import js from '@eslint/js';
import svelte from 'eslint-plugin-svelte';
import globals from 'globals';

export default [
  // The width table is generated whole by the build's width tool.
  { ignores: ['build/', '.svelte-kit/', 'src/lib/nodes/cell-width-data.js'] },
  js.configs.recommended,
  ...svelte.configs.recommended,
  {
    languageOptions: {
      globals: { ...globals.browser, __QUORVANE_VERSION__: 'readonly' },
    },
    rules: {
      // The page's lists are fixed, or rows edited in place by their index: a key would only
      // move elements that never move, and rebuild a row (losing its focus) whose object is replaced.
      'svelte/require-each-key': 'off',
      // The Maps and Sets in components and stores are lookups built and read in one pass, or
      // bookkeeping that must not re-run effects when it changes; what the page shows is $state.
      'svelte/prefer-svelte-reactivity': 'off',
    },
  },
  {
    // The configs, the browser tests and the vitest tests run in Node.
    files: ['*.js', 'tests/**/*.js', 'tests/**/*.mjs', 'src/**/*.test.js'],
    languageOptions: { globals: { ...globals.node } },
  },
];
