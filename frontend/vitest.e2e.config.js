// Browser tests: the page in Chromium against vessa-reader-web (see
// tests/e2e/harness.js). Run by ctest, which says where the bridge is.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['tests/e2e/**/*.test.js'],
    environment: 'node',
    // Ceilings for a machine loaded by other work: a test that hits one has
    // failed anyway. What a test measures it measures itself.
    testTimeout: 300000,
    hookTimeout: 300000,
    expect: { poll: { timeout: 60000 } },
    // Each file starts its own bridge and Chromium; two cores run them one by one.
    fileParallelism: false,
  },
})
