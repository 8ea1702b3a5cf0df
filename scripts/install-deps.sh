#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need (scripts/test.sh runs it). Does nothing
# when all are there already. Packages that only a benchmark or the screenshots need are installed by
# those scripts (bench/run-*.sh, scripts/screenshots.sh).
set -euo pipefail
source "$(dirname "$0")/need-packages.sh"
packages=(
  build-essential cmake ninja-build ccache pkg-config
  qt6-base-dev qt6-base-dev-tools libqt6sql6-sqlite libgl-dev
  libsqlite3-dev sqlite3 libcurl4-openssl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  radicale apache2-utils python3-bcrypt tinyproxy microsocks curl openssl xandikos
)
need_packages "${packages[@]}"
