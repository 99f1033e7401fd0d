import adapter from '@sveltejs/adapter-static';

export default {
  kit: {
    // One static page; every path falls back to it inside the program's asset scheme.
    adapter: adapter({
      pages: 'build',
      assets: 'build',
      fallback: 'index.html',
      precompress: false,
    }),
    output: { bundleStrategy: 'split' },
  },
};
