#!/usr/bin/env bash
# The data store and the loopback bridge under abuse (see
# bench/datastore-check.mjs): files torn by kills, orphans after a restart,
# books lost by a migration on a full disk, calls/s and p99 at 20 clients,
# peak memory under hostile input. About two minutes; not part of the tests.
# Usage: bench/datastore-check.sh [kill rounds=30]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
. "$root/scripts/env.sh"
build="${VESSA_BUILD_DIR:-$root/build}"
cmake --build "$build" --target vessa-reader-web >/dev/null
exec node "$root/bench/datastore-check.mjs" "$build/shell/vessa-reader-web" "$@"
