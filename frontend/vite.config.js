import { defineConfig } from 'vite';

// The built tree is compiled into the server executable, which serves it from
// the site root; assets get content-hashed names so they can be cached forever.
export default defineConfig({
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
  },
  server: {
    port: 5173,
    strictPort: true,
  },
  test: {
    environment: 'node',
    passWithNoTests: true,
  },
});
