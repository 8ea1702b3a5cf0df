#!/usr/bin/env bash
# Starts the wizard on a virtual display (Xvfb), walks its pages and saves a PNG of each into the
# folder given as the argument (default docs/screenshots). The cloud pages talk to a Radicale server
# that the walk starts on 127.0.0.1 and stops again.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-docs/screenshots}
bash scripts/install-deps.sh
source scripts/need-packages.sh
need_packages xvfb xauth x11-apps imagemagick radicale
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target mrby-screenshots -j "$(nproc)"
mkdir -p "$out"
# A fixed locale and screen so that the pictures come out the same on every machine.
LC_ALL=C.UTF-8 xvfb-run -a -s "-screen 0 1024x768x24" build/tests/gui/mrby-screenshots "$out"
