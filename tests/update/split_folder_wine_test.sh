#!/usr/bin/env bash
# The split-folder tests under Wine, in a prefix of their own: a tmpfs is a
# second volume, reachable as drive V:, and each game folder's `data` is a
# link onto it (Wine shows a Unix link to a folder as a junction, a
# directory reparse point; its CreateSymbolicLinkW makes nothing, so the
# script makes the links). A V: that merely names another folder of the
# same file system would not do: Wine renames across drive letters then.
#   split_folder_wine_test.sh WORK_DIR TEST_EXE
set -euo pipefail
work=$1
exe=$2
run="$QX_SOURCE_DIR/scripts/wine-run"
mkdir -p "$work"
tmp=$(mktemp -d "$work/run.XXXXXX")
other="$tmp/other"
mkdir -p "$other"
if ! mount -t tmpfs -o size=32m tmpfs "$other" 2>/dev/null; then
  rm -rf "$tmp"
  echo "SKIP: cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN)"
  exit 77
fi
cleanup() {
  "$run" "$work" --stop
  umount -l "$other"
  rm -rf "$tmp"
}
trap cleanup EXIT

"$run" "$work" --start
ln -sfn "$other" "$work/wineprefix/dosdevices/v:"

games="$tmp/games"
for name in InstallUpdateAndUninstall FullOtherDriveChangesNothing DamagedJournalKeepsTheOtherDrivesCopies; do
  mkdir -p "$other/$name" "$games/$name"
  ln -s "$other/$name" "$games/$name/data"
done

winpath() { local p=$1; echo "Z:${p//\//\\}"; }
out="$tmp/out.txt"
set +e
QX_TEST_OTHER_VOLUME='V:\' QX_TEST_SPLIT_ROOT="$(winpath "$games")" \
  "$run" "$work" "$exe" --gtest_filter='*/Link' >"$out" 2>&1
rc=$?
set -e
cat "$out"
# A fault kills a program under Wine with exit code 0: judge by the output too.
grep -q '^\[  PASSED  \] 3 tests' "$out" || { echo "FAIL: the three link cases did not all pass"; exit 1; }
exit $rc
