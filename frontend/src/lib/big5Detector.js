// The character-distribution detector that tells Big5 from GB18030 text.
// jschardet (a port of the universal charset detector) weighs how often each
// character of either reading appears in real Traditional and Simplified
// Chinese text. Its tables are large (over 1 MB of script), so this module is
// loaded apart from the page's first script: in the detector's worker, or in
// the page when no worker can run.
import { chardet } from 'jschardet'

// Below this confidence the detector has not seen enough text to be sure: a
// few characters score about 0.2 either way, a page of real text above 0.7.
export const BIG5_CONFIDENCE = 0.5

const CANDIDATES = {
  includeEncodings: ['big5', 'gb18030'],
  noMatchEncoding: 'gb18030',
  emptyInputEncoding: 'gb18030',
  ignoreThreshold: true,
}

/** Whether bytes that are valid Big5 and valid GB18030 read as Big5 text. */
export function readsAsBig5(bytes) {
  const best = chardet.detectAll(bytes, CANDIDATES)[0]
  return (
    best !== undefined &&
    String(best.encoding).toLowerCase() === 'big5' &&
    best.confidence >= BIG5_CONFIDENCE
  )
}
