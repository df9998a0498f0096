import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

export default defineConfig({
  plugins: [vue()],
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
    // detector (over 1 MB of tables, needed only for some TXT files) stays in
    // a chunk of its own that is fetched on first use, so that it does not
    // slow down every start.
    cssCodeSplit: false,
    chunkSizeWarningLimit: 1500,
  },
  test: {
    include: ['tests/unit/**/*.test.js'],
    environment: 'node',
  },
})
