import { sveltekit } from '@sveltejs/kit/vite';
import { defineConfig } from 'vite';

export default defineConfig({
  plugins: [sveltekit()],
  build: { sourcemap: false },
  test: { include: ['src/**/*.test.js'], environment: 'node' },
});
