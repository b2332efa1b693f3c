#!/usr/bin/env bash
# Installs what is missing, builds, and starts the desktop program from the build tree;
# arguments go to the program (./run.sh -a runs one backup and quits).
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j2 --target vorlune

exec build/app/vorlune "$@"
