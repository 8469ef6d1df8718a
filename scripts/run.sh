#!/usr/bin/env bash
# Builds Mirevo and runs it on the simulated Windows desktop. With a display
# its windows open as browser windows; without one the browser runs headless.
# Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
scripts/build-web.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMIREVO_TESTS=OFF
cmake --build build
exec build/mirevo "$@"
