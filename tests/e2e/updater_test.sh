#!/usr/bin/env bash
# The game's updater, run as the game runs it: the real uninstall.exe in the
# game folder under Wine, against releases served by nginx over HTTPS. A
# script acts as the game (the sleeper, holding a data file open): --check
# reports the update, --stage downloads it while the game runs, and
# --apply --wait-pid waits for the game to end, places the release and
# starts the game again with its arguments. Only the changed blobs travel;
# the player's files survive. Bad input: a game that never ends, and an
# apply with nothing offered.
#   updater_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
dir='C:\qx-updater'
linux=$(cdrive "$dir")
rm -rf "$linux"
held='data\config\part_000.txt'

# The whole folder, the update area included: names, sizes and times.
tree() { find "$linux" -printf '%P %s %T@\n' | grep -v -e '^started-in.txt ' -e '^game-pid.txt ' | sort; }
game_files() { find "$linux" -path "$linux/update" -prune -o -type f -printf '%P %s %T@\n' |
  grep -v -e '^started-in.txt ' -e '^game-pid.txt ' -e '^stop-now ' | sort; }
# Runs the folder's updater (the uninstall.exe the install left); leaves rc, out and err.
setup_in_folder() {
  "$run" "$build" "$dir\\uninstall.exe" "$@" >"$tmp/out" 2>"$tmp/err"
  rc=$?
  out=$(cat "$tmp/out")
  err=$(cat "$tmp/err")
}
json_field() { python3 -c 'import json,sys; v=json.loads(sys.argv[1])[sys.argv[2]]; print("null" if v is None else str(v).lower() if isinstance(v,bool) else v)' "$out" "$1"; }
start_game() { # <args...>: the sleeper as Quorvex.exe, noting its pid
  rm -f "$linux/game-pid.txt" "$linux/stop-now"
  "$run" "$build" "$dir\\Quorvex.exe" --note "$@" >/dev/null 2>&1 &
  game_job=$!
  for _ in $(seq 150); do [[ -s $linux/game-pid.txt ]] && grep -q '^held=' "$linux/game-pid.txt" && break; sleep 0.1; done
  game_pid=$(sed -n 's/^pid=//p' "$linux/game-pid.txt")
  [[ -n $game_pid ]] || fail "the game did not start"
}
blob_bytes() { tail -n +$((log_mark + 1)) "$access_log" | awk '$4 ~ /^\/blobs\// {s += $6} END {print s + 0}'; }

make_key
start_server
make_game "$tmp/game" 4 1
publish "$tmp/game" 1.0.0
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "install 1.0.0: exit $rc: $out $err"
check "no uninstall.exe in the folder" test -f "$linux/uninstall.exe"
echo "mine" >"$linux/mine.sav"
mkdir -p "$linux/data/saves" && echo "slot" >"$linux/data/saves/slot1.sav"

echo "== --check with nothing newer: exit 0, nothing written"
before=$(tree)
setup_in_folder --check
[[ $rc -eq 0 && $(json_field installed) == 1.0.0 && $(json_field offered) == null ]] ||
  fail "check on 1.0.0: exit $rc [$out] [$err]"
[[ $(tree) == "$before" ]] || fail "--check wrote: $(diff <(echo "$before") <(tree))"

echo "== 1.0.1 changes 1 % of the game"
before_blobs=$(cd "$site/blobs" && ls | sort)
python3 - "$tmp/game" <<'PY'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
level = os.path.join(root, "data", "levels", "level_000.json")
data = bytearray(open(level, "rb").read())
data[100:140] = rng.randbytes(40)
open(level, "wb").write(bytes(data))
open(os.path.join(root, "data", "ui", "new_panel.txt"), "wb").write(rng.randbytes(20000))
open(os.path.join(root, "version.txt"), "wb").write(b"1.0.1\n")
PY
rm "$tmp/game/data/lang/english.txt"
publish "$tmp/game" 1.0.1
new_blobs=$(comm -13 <(echo "$before_blobs") <(cd "$site/blobs" && ls | sort))

start_game --hold "$held" --mode "two words"
grep -q '^held=1$' "$linux/game-pid.txt" || fail "the game holds no file: $(cat "$linux/game-pid.txt")"

echo "== --check while the game runs: 10, the download's size, nothing written"
before=$(tree)
setup_in_folder --check
[[ $rc -eq 10 ]] || fail "check: exit $rc [$out] [$err]"
[[ $(json_field offered) == 1.0.1 && $(json_field kind) == optional && $(json_field required) == false &&
   $(json_field needs_newer_setup) == false ]] || fail "check line: [$out]"
estimate=$(json_field download_bytes)
[[ $(tree) == "$before" ]] || fail "--check wrote: $(diff <(echo "$before") <(tree))"
[[ $(wc -l <<<"$out") -eq 1 ]] || fail "check printed more than one line: [$out]"

echo "== --stage while the game runs: only the changed blobs, the live files untouched"
before=$(game_files)
mark_log
setup_in_folder --stage --rate-limit 4M
[[ $rc -eq 0 && $out == "Quorvex 1.0.1 is staged in $dir" ]] || fail "stage: exit $rc [$out] [$err]"
[[ $(game_files) == "$before" ]] || fail "staging touched the game: $(diff <(echo "$before") <(game_files))"
[[ $(blobs_fetched | sort) == "$new_blobs" ]] ||
  fail "stage fetched [$(blobs_fetched | tr '\n' ' ')], want [$(tr '\n' ' ' <<<"$new_blobs")]"
[[ $(blob_bytes) -eq $estimate ]] || fail "check said $estimate bytes, stage fetched $(blob_bytes)"
setup_in_folder --check
[[ $rc -eq 10 && $(json_field download_bytes) == 0 ]] || fail "check after staging: exit $rc [$out]"

echo "== --apply --wait-pid of a game that never ends: gives up, changes nothing, starts nothing"
before=$(tree)
setup_in_folder --apply --wait-pid "$game_pid" --wait-seconds 2 --relaunch --note --again
[[ $rc -eq 12 && $err == "the game (process $game_pid) did not end within 2 s; nothing was changed" ]] ||
  fail "wait timeout: exit $rc [$out] [$err]"
[[ $(tree) == "$before" ]] || fail "a timed-out apply changed files: $(diff <(echo "$before") <(tree))"
grep -q "^pid=$game_pid$" "$linux/game-pid.txt" || fail "a timed-out apply started the game"

echo "== --apply --wait-pid: waits for the game, places 1.0.1, starts it again"
before=$(game_files)
mark_log
"$run" "$build" "$dir\\uninstall.exe" --apply --wait-pid "$game_pid" --relaunch --note --mode "two words" \
  >"$tmp/apply.out" 2>"$tmp/apply.err" &
apply_job=$!
sleep 2
kill -0 "$apply_job" 2>/dev/null || fail "apply did not wait: $(cat "$tmp/apply.out" "$tmp/apply.err")"
[[ $(game_files) == "$before" ]] || fail "apply changed files while the game ran"
rm -f "$linux/game-pid.txt"
touch "$linux/stop-now"
wait "$game_job"
wait "$apply_job"
rc=$?
[[ $rc -eq 0 && $(cat "$tmp/apply.out") == "Quorvex 1.0.1 was placed in $dir" ]] ||
  fail "apply: exit $rc [$(cat "$tmp/apply.out")] [$(cat "$tmp/apply.err")]"
(($(blobs_fetched | wc -l) == 0)) || fail "apply fetched blobs again: $(blobs_fetched)"
for _ in $(seq 100); do [[ -s $linux/game-pid.txt ]] && break; sleep 0.1; done
grep -q '^args=--note|--mode|two words$' "$linux/game-pid.txt" ||
  fail "the game was not started again with its arguments: $(cat "$linux/game-pid.txt" 2>/dev/null)"
diff -r -q --exclude=update --exclude=uninstall.exe --exclude=mine.sav --exclude=saves --exclude=started-in.txt \
  --exclude=game-pid.txt --exclude=stop-now "$tmp/game" "$linux" >"$tmp/diff" 2>&1 ||
  fail "files differ after the apply: $(cat "$tmp/diff")"
[[ $(cat "$linux/mine.sav") == mine && $(cat "$linux/data/saves/slot1.sav") == slot ]] ||
  fail "the player's files did not survive"
uninstall_values
grep -q '^"DisplayVersion"="1.0.1"$' "$tmp/key.txt" || fail "the Uninstall entry still says: $(grep DisplayVersion "$tmp/key.txt")"

echo "== --apply with nothing offered: exit 0, nothing touched"
rm -f "$linux/stop-now" "$linux/game-pid.txt" "$linux/started-in.txt"
before=$(tree)
setup_in_folder --apply
[[ $rc -eq 0 && $out == "Quorvex 1.0.1 is current: nothing to apply" ]] || fail "apply with nothing offered: exit $rc [$out] [$err]"
[[ $(tree) == "$before" ]] || fail "an apply with nothing offered changed: $(diff <(echo "$before") <(tree))"

echo "== a critical release is required: exit 11"
echo "fix" >"$tmp/game/data/ui/hotfix.txt"
publish "$tmp/game" 1.0.2 --kind critical
setup_in_folder --check
[[ $rc -eq 11 && $(json_field required) == true && $(json_field kind) == critical ]] || fail "critical: exit $rc [$out] [$err]"

echo "== bad input is refused before anything is done"
setup_in_folder --apply --wait-pid soon
[[ $rc -eq 2 && $err == "--wait-pid needs the game's process id after it"* ]] || fail "bad pid: exit $rc [$err]"
setup_in_folder --stage --rate-limit 0
[[ $rc -eq 2 ]] || fail "a zero rate was taken: exit $rc [$err]"

echo "== the Uninstall entry still removes the updated game"
setup --uninstall --silent --dir "$dir"
[[ $rc -eq 0 ]] || fail "uninstall: exit $rc [$out] [$err]"
echo PASS
