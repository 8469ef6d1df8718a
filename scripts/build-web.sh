#!/usr/bin/env bash
# Builds the pages into web/dist, which the backend embeds.
#   scripts/build-web.sh         installs the locked packages when the lock changed, then builds
#   scripts/build-web.sh --ci    always installs them afresh (npm ci)
set -euo pipefail
cd "$(dirname "$0")/../web"
if [ "${1:-}" = "--ci" ] || [ ! node_modules/.package-lock.json -nt package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
npm run --silent build
