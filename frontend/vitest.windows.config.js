// The page in Chromium against the Windows host running under Wine (see
// tests/windows/). Run by the Windows build's ctest, which says where the
// host and Wine are.
import { defineConfig } from 'vitest/config'

export default defineConfig({
  test: {
    include: ['tests/windows/**/*.test.js'],
    environment: 'node',
    // Ceilings for a loaded machine running Wine: a test that hits one has
    // failed anyway.
    testTimeout: 600000,
    hookTimeout: 300000,
    expect: { poll: { timeout: 60000 } },
    fileParallelism: false,
  },
})
