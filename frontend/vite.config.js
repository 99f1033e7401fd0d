import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';
import { readFileSync } from 'node:fs';

// The program's version lives in one place, the CMake project; the page shows the same.
const cmake = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8');
const version = /project\(\s*Quorvane\s+VERSION\s+([0-9][0-9A-Za-z.+-]*)/.exec(cmake)?.[1];
if (!version) throw new Error('no project version in CMakeLists.txt');

export default defineConfig({
  plugins: [sveltekit()],
  define: { __QUORVANE_VERSION__: JSON.stringify(version) },
  build: { sourcemap: false },
  test: { include: ['src/**/*.test.js'], environment: 'node' },
});
