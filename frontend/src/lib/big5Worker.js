// The Big5 detector's own thread. Its first run on varied text spends a good
// part of a second setting itself up, so it runs once on made-up Big5 and
// GB18030 text as soon as the worker starts, before the first book arrives.
//
// Message in: { id, bytes }; message out: { id, big5 } (true or false), or
// { id, error } when detection failed.
import { readsAsBig5 } from './big5Detector.js'

// Two-byte characters spread over the rows where Big5 and GB18030 keep their
// common characters.
function madeUpText(firstLead, leadCount) {
  const bytes = new Uint8Array(4096)
  let x = 7
  for (let i = 0; i < bytes.length; i += 2) {
    x = (Math.imul(x, 1103515245) + 12345) >>> 0
    bytes[i] = firstLead + ((x >>> 8) % leadCount)
    bytes[i + 1] = 0xa1 + ((x >>> 20) % 0x5e)
  }
  return bytes
}

readsAsBig5(madeUpText(0xa4, 0x22))
readsAsBig5(madeUpText(0xb0, 0x27))

self.onmessage = ({ data }) => {
  try {
    self.postMessage({ id: data.id, big5: readsAsBig5(data.bytes) })
  } catch (err) {
    self.postMessage({ id: data.id, error: String(err) })
  }
}
