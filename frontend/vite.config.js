import { defineConfig } from 'vite';

// The built tree is compiled into the server executable, which serves it from
// the site root; assets get content-hashed names so they can be cached forever.
//
// During development (`npm run dev`) the pages are served from here on port
// 5173 and every /api and /ws request is passed on to corvane running with
// APP_ENV=development (CORVANE_API, default http://localhost:8000), so the
// pages call the same paths as when the executable serves them.
const api = process.env.CORVANE_API ?? 'http://localhost:8000';

// jsPDF's optional add-ons, loaded by jsPDF only for features the UI does not
// use (see src/print/absent-addon.js).
const absentAddon = new URL('./src/print/absent-addon.js', import.meta.url).pathname;

export default defineConfig({
  base: '/',
  resolve: {
    alias: { html2canvas: absentAddon, canvg: absentAddon, dompurify: absentAddon },
  },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    // One stylesheet for the whole UI, linked from the document: the pages'
    // own style files join the shell's instead of loading with each page
    // (about 3 kB more on the first visit, gzip; no page is drawn unstyled).
    cssCodeSplit: false,
  },
  server: {
    port: 5173,
    strictPort: true,
    proxy: {
      '/api': { target: api },
      '/ws': { target: api.replace(/^http/, 'ws'), ws: true },
    },
  },
  test: {
    environment: 'node',
    passWithNoTests: true,
  },
});
