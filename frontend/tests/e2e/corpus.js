// The shared corpus of real books, in the folder ctest passes in
// VESSA_CORPUS_DIR. Without it the tests that read it are skipped, and the
// folder is named once; with VESSA_REQUIRE_CORPUS=1 (CI) a missing corpus
// fails the file instead.
import { existsSync } from 'node:fs'
import { join } from 'node:path'

export const corpus =
  process.env.VESSA_CORPUS_DIR ?? join(import.meta.dirname, '../../../../shared/corpus')

export const corpusMissing = !existsSync(corpus)

if (corpusMissing) {
  const why = `test corpus not found at ${corpus}`
  if (process.env.VESSA_REQUIRE_CORPUS === '1') throw new Error(`${why}; it is required`)
  console.warn(`${why}: the tests that read it are skipped`)
}
