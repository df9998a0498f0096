// Standard Base64 of large byte arrays (a 50 MB EPUB) without building one
// huge intermediate string or spreading millions of arguments into a call.

// Bytes per String.fromCharCode call; each btoa call takes three of these,
// a multiple of 3 bytes, so the Base64 texts of the blocks join cleanly.
const PIECE = 32768

export function bytesToBase64(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64()
  const parts = []
  for (let i = 0; i < bytes.length; i += PIECE * 3) {
    const end = Math.min(bytes.length, i + PIECE * 3)
    let binary = ''
    for (let j = i; j < end; j += PIECE) {
      binary += String.fromCharCode.apply(null, bytes.subarray(j, Math.min(end, j + PIECE)))
    }
    parts.push(btoa(binary))
  }
  return parts.join('')
}
