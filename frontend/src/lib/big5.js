// Big5 or GB18030? Both decoders accept every Big5 text, so the bytes alone
// cannot tell them apart. jschardet (a port of the universal charset
// detector) weighs how often each character of either reading appears in real
// Traditional and Simplified Chinese text.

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
export async function looksLikeBig5(bytes) {
  let results
  try {
    // Loaded on first use: the detector's tables are large, and most books
    // never need it.
    const { chardet } = await import('jschardet')
    results = chardet.detectAll(bytes, CANDIDATES)
  } catch (err) {
    console.warn('encoding detection failed', err)
    return false
  }
  const best = results[0]
  return (
    best !== undefined &&
    String(best.encoding).toLowerCase() === 'big5' &&
    best.confidence >= BIG5_CONFIDENCE
  )
}
