// Browser tests: the page in Chromium against vessa-reader-web (see
// tests/e2e/harness.js). Run by ctest, which says where the bridge is.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.js'],
    environment: 'node',
    testTimeout: 30000,
    hookTimeout: 30000,
    // Each file starts its own bridge and Chromium; two cores run them one by one.
    fileParallelism: false,
  },
})
