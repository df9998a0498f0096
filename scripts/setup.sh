#!/usr/bin/env bash
# Installs whatever the build and the tests need and is missing: the Debian
# packages listed in scripts/packages/*.txt, then the page's npm packages.
# Idempotent, and quiet when everything is already there.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

wanted=()
while read -r pkg; do
  [ -n "$pkg" ] && wanted+=("$pkg")
done < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "$root"/scripts/packages/*.txt | sort -u)

# Node.js: the page's tools need version 20.19 or later.
if ! command -v node >/dev/null 2>&1; then wanted+=(nodejs npm); fi

missing=()
for pkg in "${wanted[@]}"; do
  status="$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)"
  [ "$status" = "installed" ] || missing+=("$pkg")
done
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -qq
  as_root apt-get install -y -qq -o DPkg::Lock::Timeout=600 "${missing[@]}" >/dev/null
fi

node_ok="$(node -e 'const [a,b]=process.versions.node.split(".").map(Number);console.log(a>20||(a===20&&b>=19)?1:0)')"
if [ "$node_ok" != 1 ]; then
  echo "setup: Node.js $(node --version) is too old; the page's build needs 20.19 or later" >&2
  exit 1
fi

# npm packages, exactly as locked; redone only when the lockfile changes.
stamp="$root/frontend/node_modules/.vessa-lock-sum"
sum="$(sha256sum "$root/frontend/package-lock.json" | cut -d' ' -f1)"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ]; then
  echo "setup: npm ci"
  (cd "$root/frontend" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  echo "$sum" >"$stamp"
fi
