#!/usr/bin/env bash
# Builds the program and starts the wizard. Installs the Debian packages it needs on the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target Mrby -j "$(nproc)"

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat <<'TEXT'
There is no display here ($DISPLAY and $WAYLAND_DISPLAY are empty), so the wizard cannot be shown.
The program is built as build/src/app/Mrby. Without a display you can:

  run a file task unattended, for instance split a vCard file into a folder:
      build/src/app/Mrby -x 2 -1 -1 OUTPUT-FOLDER/
  (the file to split is the one last chosen in the wizard; README.md describes the arguments)

  or save a picture of every wizard page (uses Xvfb):
      bash scripts/screenshots.sh docs/screenshots
TEXT
  exit 0
fi
exec build/src/app/Mrby "$@"
