#!/usr/bin/env bash
# Builds everything with the sanitizers and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
# The docs' relative links and their anchors resolve: a second, before any build.
python3 scripts/check-doc-links.py
scripts/build-web.sh --ci
(cd web && npm run --silent typecheck && npm run --silent lint && npm test --silent)
# The capture test needs no backend: Chromium with the fake microphone and the fake engine.
(cd web && npm run --silent test:e2e -- tests/e2e/capture.test.ts)
# A whole dictation through the controller, the same way: no backend needed.
(cd web && npm run --silent test:e2e -- tests/e2e/dictation.test.ts)
# Diagnostics, the same way: the fake microphone and the fake engine's web origin.
(cd web && npm run --silent test:e2e -- tests/e2e/diagnostics.test.ts)
(cd web && npm run --silent test:e2e -- tests/e2e/listPages.test.ts)
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DMIREVO_SANITIZE=ON
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j "$(nproc)"
# The optimised build once, with the benchmarks and without the tests: what
# only the optimiser warns about stops the run here, not a release.
cmake -S . -B build-release -G Ninja -DCMAKE_BUILD_TYPE=Release -DMIREVO_TESTS=OFF -DMIREVO_BENCH=ON
cmake --build build-release
# The pages, as built and embedded, against the real backend binary on a fresh simulated desktop.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/pages.test.ts tests/e2e/shipped.test.ts tests/e2e/pill.test.ts tests/e2e/clipboard.test.ts tests/e2e/windows.test.ts)
# Hostile input over real sockets: the process lives, refuses or answers, serves on and gives memory back.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/hostile.test.ts)
# Sign-in against the fake account service, with the pages built for it.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/account.test.ts)
# The main window's look (themes, narrow layout, Yiddish text) signed in, with screenshots in web/.test-artifacts/main-window/.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/mainLook.test.ts)
# Settings sync between page profiles, each on a backend of its own, against the fake account service.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/settingsSync.test.ts)
# The host's updater against a test server publishing a signed update over https.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/updater.test.ts)
# The main window's boot: its ordered backend commands in each start situation.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/boot.test.ts)
# The main page's bridges with the real pill and clipboard panel pages; what a window may not send changes nothing.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/bridges.test.ts)
# The whole road of a dictation: keys on the simulated keyboard, the fake microphone and engine, text in the focused program.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/road.test.ts)
# Updates, Diagnostics and file transcription in the main window, signed in, against the fake account service and portal.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/update.test.ts tests/e2e/transcription.test.ts)
# The Settings page and Get started, signed in, against the simulated keyboard, window and programs.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/settings.test.ts)
# One window, two accounts: the second finds the privacy settings in force and nothing of the first on any page.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/accountSwitch.test.ts)
# History and Archive: a dictation made on the page through edit, archive, restore and delete, against the fakes.
(cd web && MIREVO_BINARY=../build-test/mirevo npm run --silent test:e2e -- tests/e2e/history.test.ts)
scripts/test-windows.sh
