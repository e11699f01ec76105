#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test.
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
install_missing_packages
BUILD="$ROOT/build"
configure_and_build "$BUILD"
cd "$BUILD"
ctest --output-on-failure -j "$(nproc)" "$@"
