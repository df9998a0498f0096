// Turns the built page (dist/) into a C++ source file that holds every file's
// bytes, so the host serves the page from its own executable.
// Usage: node scripts/embed.mjs <dist folder> <output .cpp>
import { readdirSync, readFileSync, writeFileSync, statSync } from 'node:fs'
import { join, relative, extname } from 'node:path'

const MIME = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.ico': 'image/x-icon',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
  '.json': 'application/json',
}

const [dist, out] = process.argv.slice(2)
if (!dist || !out) {
  console.error('usage: embed.mjs <dist> <out.cpp>')
  process.exit(2)
}

function walk(dir) {
  return readdirSync(dir).flatMap((name) => {
    const p = join(dir, name)
    return statSync(p).isDirectory() ? walk(p) : [p]
  })
}

const files = walk(dist).sort()
if (!files.some((f) => relative(dist, f) === 'index.html')) {
  console.error(`embed.mjs: ${dist} has no index.html; did the page build run?`)
  process.exit(1)
}

let src = '// Generated from the built page. Do not edit.\n#include "frontend/page_assets.h"\n\n'
src += 'namespace page {\nnamespace {\n'
const entries = []
files.forEach((file, i) => {
  const bytes = readFileSync(file)
  const lines = []
  for (let k = 0; k < bytes.length; k += 32) {
    lines.push(Array.from(bytes.subarray(k, k + 32)).join(','))
  }
  src += `const unsigned char kData${i}[] = {${lines.join(',\n')}${bytes.length ? ',' : ''}0};\n`
  const path = '/' + relative(dist, file).split('\\').join('/')
  const mime = MIME[extname(file).toLowerCase()] ?? 'application/octet-stream'
  entries.push(
    `  {"${path}", "${mime}", std::string_view(reinterpret_cast<const char*>(kData${i}), ${bytes.length})},`,
  )
})
src += `const Asset kAssets[] = {\n${entries.join('\n')}\n};\n}  // namespace\n\n`
src += 'std::span<const Asset> allAssets() { return kAssets; }\n\n}  // namespace page\n'
writeFileSync(out, src)
