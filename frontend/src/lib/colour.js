// Hex colours and hue, saturation, value (the colour picker's model).

const HEX = /^#?([0-9a-f]{6})$/i

/**
 * { h: 0..360, s: 0..1, v: 0..1 } of "#rrggbb" (the "#" may be missing, the
 * digits in either case); anything else reads as black. Greys have hue 0.
 */
export function hexToHsv(text) {
  const m = HEX.exec(String(text ?? '').trim())
  const n = m ? parseInt(m[1], 16) : 0
  const r = ((n >> 16) & 255) / 255
  const g = ((n >> 8) & 255) / 255
  const b = (n & 255) / 255
  const max = Math.max(r, g, b)
  const d = max - Math.min(r, g, b)
  let h = 0
  if (d > 0) {
    if (max === r) h = ((g - b) / d) % 6
    else if (max === g) h = (b - r) / d + 2
    else h = (r - g) / d + 4
    h *= 60
    if (h < 0) h += 360
  }
  return { h, s: max === 0 ? 0 : d / max, v: max }
}

/** "#rrggbb" in lower case for a hue in degrees and saturation, value in 0..1. */
export function hsvToHex({ h, s, v }) {
  const channel = (n) => {
    const k = (n + h / 60) % 6
    const u = v - v * s * Math.max(0, Math.min(k, 4 - k, 1))
    return Math.round(u * 255)
      .toString(16)
      .padStart(2, '0')
  }
  return `#${channel(5)}${channel(3)}${channel(1)}`
}
