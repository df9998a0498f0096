import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { readFileSync } from 'node:fs'

// The product has one version, the project's (the top CMakeLists.txt), which
// --version and the package show too; the page gets it as __VESSA_VERSION__.
const VERSION = readFileSync(new URL('../CMakeLists.txt', import.meta.url), 'utf8').match(
  /project\(vessa_reader VERSION ([^\s)]+)/,
)[1]

export default defineConfig({
  plugins: [vue()],
  define: { __VESSA_VERSION__: JSON.stringify(VERSION) },
  // The page is served from the app's own origin by the host; relative URLs
  // keep it working under any scheme or port.
  base: './',
  // The disguise pictures are shared with the host and live at the
  // repository's root (assets/).
  server: { fs: { allow: ['..'] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    // index.html loads one script and one style sheet. The encoding
    // detector (over 1 MB of tables, needed only for some TXT files) stays
    // out of it: its worker is a script of its own, started once the page is
    // idle, and the page's own copy (used only where the worker cannot run)
    // is a chunk fetched on first use.
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1500,
  },
  // The detector's worker is started as a module worker.
  worker: { format: 'es' },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
    // A ceiling for a machine loaded by other work, not a speed target.
    testTimeout: 120000,
  },
})
