/** Whether the value is a plain JSON object (not null, not an array). */
export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v)

/**
 * The JSON object in a file's text, or null when the text is empty, is not
 * JSON, or is JSON of another kind.
 */
export function parseJsonObject(text) {
  if (!text) return null
  try {
    const parsed = JSON.parse(text)
    return isRecord(parsed) ? parsed : null
  } catch {
    return null
  }
}
