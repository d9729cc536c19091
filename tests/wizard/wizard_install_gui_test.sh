#!/usr/bin/env bash
# Runs scripts/demo-wizard as a test: it fails unless the wizard installed
# the served release, the files equal it and PLAY started the game.
#   wizard_install_gui_test.sh NATIVE_BUILD WINDOWS_BUILD
native=$1 windows=$2
if [[ ! -f $native/CMakeCache.txt ]]; then
  echo "skipped: no native build in $native (scripts/test builds it first)"
  exit 77
fi
exec "$QX_SOURCE_DIR/scripts/demo-wizard" "$native" "$windows"
