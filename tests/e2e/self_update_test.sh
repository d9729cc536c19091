#!/usr/bin/env bash
# A setup program that updates itself, under Wine against nginx: setup A, a
# build that reads whole-file releases only, installs 1.0.0; 1.0.1 has a pack
# in chunks and carries the normal build B. A's repair fetches B, checks it
# and hands the job over: the folder ends with 1.0.1, installed by B, and B
# as its uninstall.exe, which still uninstalls. A carried program whose
# bytes do not match is refused and nothing changes; a hand-over killed at
# two instants leaves a working program, and the next run finishes.
#   self_update_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE OLD_SETUP_EXE
build=$1 new_exe=$2 release_exe=$3 sleeper_exe=$4 old_exe=$5
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
make_pack="$(dirname "$0")/make-pack"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
old_sha=$(sha_of "$old_exe")
new_sha=$(sha_of "$new_exe")
[[ $old_sha != "$new_sha" ]] || fail "the two builds are the same program"

make_key
start_server
make_game "$tmp/game1" 2 1
publish "$tmp/game1" 1.0.0
grep -q 'compat = 1' "$site/releases/windows/1.0.0/manifest.toml" || fail "1.0.0 is not compat 1"

forget_registrations
main='C:\qx-self\Main' kill1='C:\qx-self\Kill1' kill2='C:\qx-self\Kill2' apply='C:\qx-self\Apply'
rm -rf "$(cdrive 'C:\qx-self')"
echo "== setup A installs 1.0.0 in four folders"
setup_exe=$old_exe
for d in "$main" "$kill1" "$kill2" "$apply"; do
  setup --silent --no-desktop --no-start-menu --dir "$d"
  expect_run 0 "Installing Quorvex 1.0.0 into $d"$'\n'"Quorvex 1.0.0 was installed in $d" ""
  [[ $(sha_of "$(cdrive "$d")/uninstall.exe") == "$old_sha" ]] || fail "A is not the program in $d"
done

echo "== 1.0.1: a pack in chunks, carrying B"
cp -r "$tmp/game1" "$tmp/game2"
python3 "$make_pack" --out "$tmp/game2/data/game.pck" --mb 4 --seed 2 || fail "make-pack"
echo "1.0.1" >"$tmp/game2/version.txt"
# Below the level chunks need: refused, and the site keeps announcing 1.0.0.
"$run" "$build" "$release_exe" publish --key "$(winpath "$tmp/release.key")" --from "$(winpath "$tmp/game2")" \
  --site "$(winpath "$site")" --version 1.0.1 --base-url "$base_url" --chunk-above 1 --compat 1 >"$tmp/low.out" 2>&1 &&
  fail "publish took --compat 1 for a chunked release"
grep -q 'is below the 2 this release needs' "$tmp/low.out" || fail "publish --compat 1: $(cat "$tmp/low.out")"
publish "$tmp/game2" 1.0.1 --chunk-above 1 --setup "$(winpath "$new_exe")"
manifest=$site/releases/windows/1.0.1/manifest.toml
[[ $(sed -n 1p "$manifest") == "setup_sha256 = \"$new_sha\"" &&
   $(sed -n 2p "$manifest") == "setup_size = $(stat -c %s "$new_exe")" &&
   $(sed -n 3p "$manifest") == "setup_zsize = $(stat -c %s "$site/blobs/$new_sha")" &&
   $(sed -n 4p "$manifest") == "setup_compat = 2" ]] || fail "the manifest does not list B first: $(head -n 4 "$manifest")"
grep -q '^compat = 2' "$manifest" || fail "1.0.1 is not compat 2"
check "B is not served as a blob" test -s "$site/blobs/$new_sha"
echo "   B: $(stat -c %s "$new_exe") bytes, its blob $(stat -c %s "$site/blobs/$new_sha") bytes"

snapshot() { (cd "$(cdrive "$1")" && find . -type f ! -path './update/index.toml' -exec sha256sum {} + | sort); }

echo "== a carried program whose bytes do not match is refused"
before=$(snapshot "$main")
cp "$site/blobs/$new_sha" "$tmp/good-blob"
python3 - "$site/blobs/$new_sha" <<'PY'
import sys
p = sys.argv[1]
b = bytearray(open(p, "rb").read())
b[len(b) // 2] ^= 0x55
open(p, "wb").write(bytes(b))
PY
setup --silent --repair --dir "$main"
[[ $rc -eq 1 ]] || fail "a damaged carried program: exit $rc: $out $err"
[[ $err == *"the newer setup program was refused"* ]] || fail "refusal message: [$out] [$err]"
[[ $(snapshot "$main") == "$before" ]] || fail "the refused hand-over changed the folder"
cp "$tmp/good-blob" "$site/blobs/$new_sha"

echo "== A's repair hands over to B"
mark_log
started=$(date +%s.%N)
setup --silent --repair --dir "$main"
echo "   A's repair through B: $(echo "$(date +%s.%N) - $started" | bc) s"
expect_run 0 "Quorvex 1.0.1 needs a newer Quorvex Setup: getting it to do the job"$'\n'"Repairing Quorvex 1.0.1 in $main"$'\n'"Quorvex 1.0.1 was repaired in $main" ""
same_files "$tmp/game2" "$(cdrive "$main")" || fail "files differ from 1.0.1: $(cat "$tmp/diff")"
grep -q '^version = "1.0.1"' "$(cdrive "$main")/update/installed.toml" || fail "record is not 1.0.1"
[[ $(sha_of "$(cdrive "$main")/uninstall.exe") == "$new_sha" ]] || fail "B is not the program in the folder"
[[ ! -e $(cdrive "$main")/update/setup && ! -e $(cdrive "$main")/update/program.old ]] ||
  fail "the hand-over left files: $(ls "$(cdrive "$main")/update")"
[[ $(blobs_fetched | grep -c "^$new_sha$") -eq 1 ]] || fail "B was fetched $(blobs_fetched | grep -c "^$new_sha$") times"
uninstall_values
grep -q '"DisplayVersion"="1.0.1"' "$tmp/key.txt" || fail "the Uninstall entry is not 1.0.1"
# B itself reads the release: a second repair needs no hand-over.
setup_exe=$new_exe
started=$(date +%s.%N)
setup --silent --repair --dir "$main"
echo "   B's own repair: $(echo "$(date +%s.%N) - $started" | bc) s"
expect_run 0 "Repairing Quorvex 1.0.1 in $main"$'\n'"Quorvex 1.0.1 was repaired in $main" ""

echo "== A's --apply, run by the game from its folder, hands over to B"
L=$(cdrive "$apply")
rm -f "$L/game-pid.txt" "$L/stop-now"
# A's --check knows from the answer alone that it cannot read 1.0.1.
"$run" "$build" "$apply\\uninstall.exe" --check >"$tmp/out" 2>"$tmp/err"
rc=$?
[[ $rc -eq 10 ]] && grep -q '"needs_newer_setup":true' "$tmp/out" ||
  fail "A's --check: exit $rc: $(cat "$tmp/out" "$tmp/err")"
"$run" "$build" "$apply\\uninstall.exe" --apply --relaunch --note --mode "two words" >"$tmp/out" 2>"$tmp/err"
rc=$?
[[ $rc -eq 0 ]] || fail "A's --apply exited $rc: $(cat "$tmp/out" "$tmp/err")"
grep -q "^Quorvex 1.0.1 needs a newer Quorvex Setup: handing over to it$" "$tmp/out" ||
  fail "A's --apply did not hand over: $(cat "$tmp/out" "$tmp/err")"
same_files "$tmp/game2" "$L" || fail "--apply: files differ from 1.0.1: $(cat "$tmp/diff")"
[[ $(sha_of "$L/uninstall.exe") == "$new_sha" ]] || fail "--apply: B is not the program in the folder"
# B started the game again with its own arguments, once.
for _ in $(seq 150); do [[ -s $L/game-pid.txt ]] && break; sleep 0.1; done
grep -q '^args=--note|--mode|two words$' "$L/game-pid.txt" ||
  fail "the game was not started again with its arguments: $(cat "$L/game-pid.txt" 2>/dev/null)"
touch "$L/stop-now"

# Kills the hand-over (A and B, every process below the job) once `ready`
# succeeds; the next run by A must then end with 1.0.1 and B in the folder.
kill_hand_over() { # <folder> <description> <ready command...>
  local d=$1 what=$2 job victims p killed=
  shift 2
  "$run" "$build" "$old_exe" --silent --repair --dir "$d" >"$tmp/out" 2>"$tmp/err" &
  job=$!
  for _ in $(seq 1500); do
    "$@" && { killed=1; break; }
    kill -0 "$job" 2>/dev/null || break
    sleep 0.02
  done
  # Every process below the job (wine-run, A, B), listed before any dies.
  victims=$(descendants "$job")
  kill -KILL $victims 2>/dev/null
  wait "$job" 2>/dev/null
  "$run" "$build" --stop >/dev/null 2>&1
  "$run" "$build" --start >/dev/null 2>&1
  [[ -n $killed ]] || fail "$what: the run ended before the kill: $(cat "$tmp/out" "$tmp/err")"
  local L
  L=$(cdrive "$d")
  # Whatever the kill left: a program is there or is one rename away.
  [[ -f $L/uninstall.exe || -f $L/update/program.next || -f $L/update/program.old ]] ||
    fail "$what: no setup program left in the folder"
  echo "   killed $what"
  setup_exe=$old_exe
  setup --silent --repair --dir "$d"
  [[ $rc -eq 0 ]] || fail "$what: the next run: exit $rc: $out $err"
  same_files "$tmp/game2" "$L" || fail "$what: files differ from 1.0.1: $(cat "$tmp/diff")"
  [[ $(sha_of "$L/uninstall.exe") == "$new_sha" ]] || fail "$what: B is not the program in the folder"
  [[ ! -e $L/update/program.next && ! -e $L/update/program.old ]] || fail "$what: a replacement was left half done"
}
descendants() { local p; for p in $(pgrep -P "$1"); do echo "$p"; descendants "$p"; done; }
b_fetched() { [[ -e $(cdrive "$kill1")/update/setup/$new_sha.exe ]]; }
b_working() {
  local u
  u=$(cdrive "$kill2")/update
  [[ -e $u/setup/$new_sha.exe ]] && [[ -e $u/staged/files || -e $u/staged/ready || -e $u/journal.toml || -e $u/program.next ]]
}
echo "== the hand-over killed once B is fetched"
kill_hand_over "$kill1" "once B was fetched" b_fetched
echo "== the hand-over killed while B stages and places the release"
kill_hand_over "$kill2" "while B worked on the release" b_working

echo "== A's first install in a new folder hands over through the temporary folder"
fresh='C:\qx-self\Fresh'
setup_exe=$old_exe
setup --silent --no-desktop --no-start-menu --dir "$fresh"
expect_run 0 "Quorvex 1.0.1 needs a newer Quorvex Setup: getting it to do the job"$'\n'"Installing Quorvex 1.0.1 into $fresh"$'\n'"Quorvex 1.0.1 was installed in $fresh" ""
same_files "$tmp/game2" "$(cdrive "$fresh")" || fail "fresh: files differ from 1.0.1: $(cat "$tmp/diff")"
[[ $(sha_of "$(cdrive "$fresh")/uninstall.exe") == "$new_sha" ]] || fail "fresh: B is not the program in the folder"
left=$(find "$(prefix)/drive_c" -path '*/quorvex-setup/*' 2>/dev/null)
[[ -z $left ]] || fail "the fetched program stayed in the temporary folder: $left"

echo "== a release above A's level that carries no program: A says where to get one"
python3 "$make_pack" --out "$tmp/game2/data/game.pck" --mb 4 --seed 3 || fail "make-pack"
publish "$tmp/game2" 1.0.2 --chunk-above 1
before=$(snapshot "$kill1")
setup_exe=$old_exe
setup --silent --repair --dir "$kill1"
expect_run 1 "" "release 1.0.2 needs a newer Quorvex Setup: get it from https://quorvex.games"
[[ $(snapshot "$kill1") == "$before" ]] || fail "the refused release changed the folder"

echo "== B, as uninstall.exe, uninstalls"
L=$(cdrive "$main")
"$run" "$build" "$main\\uninstall.exe" --silent >"$tmp/out" 2>"$tmp/err"
rc=$?
[[ $rc -eq 0 ]] || fail "uninstall.exe exited $rc: $(cat "$tmp/out" "$tmp/err")"
for _ in $(seq 150); do [[ ! -e $L ]] && break; sleep 0.1; done
[[ ! -e $L ]] || fail "install folder left: $(find "$L" | head)"
echo "PASS"
