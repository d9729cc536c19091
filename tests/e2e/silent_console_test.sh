#!/usr/bin/env bash
# What the real quorvex-setup.exe says on the console, and its exit code, for
# each folder state and job: a refused command line, a missing, empty,
# relative or installed folder, a program running from the folder, a file
# that does not go when deleted; and that nothing changed when it says so.
#   silent_console_test.sh BUILD_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
source "$(dirname "$0")/e2e_lib.sh"

make_key
start_server
make_game "$tmp/game" 1 21
publish "$tmp/game" 1.0.0

base='C:\qx-console'
rm -rf "$(cdrive "$base")"
"$run" "$build" reg delete 'HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quorvex' /f >/dev/null 2>&1
dir="$base\\Game"
linux=$(cdrive "$dir")
missing="$base\\Missing"
empty="$base\\Empty"
mkdir -p "$(cdrive "$empty")"
mkdir -p "$tmp/cwd"
roam=$(roaming)

# Everything under the test's folder, to prove a refusal changed nothing.
snapshot() { find "$(cdrive "$base")" -printf '%p %s\n' 2>/dev/null | sort; }

# One row: <exit> <stream: out|err> <first line> <args...>. Runs from $tmp/cwd.
row() {
  local want_rc=$1 stream=$2 want_line=$3
  shift 3
  pushd "$tmp/cwd" >/dev/null || fail "cd"
  setup "$@"
  popd >/dev/null || fail "cd back"
  local text=$out other=$err
  [[ $stream == err ]] && text=$err other=$out
  local first=${text%%$'\n'*}
  [[ $rc -eq $want_rc && $first == "$want_line" ]] ||
    fail "[$*]: want exit $want_rc and $stream [$want_line]; got exit $rc, stdout [$out], stderr [$err]"
  [[ $want_rc -eq 0 || -z $other || $stream == out ]] || fail "[$*]: a failure also wrote stdout [$other]"
}

not_here() { echo "Quorvex is not installed in $1: nothing was changed${2:-}"; }

echo "== refusals change nothing"
before=$(snapshot)
mark_log
row 2 err "unknown option: --unistall" --silent --unistall --dir "$dir"
grep -q '^Usage: quorvex-setup.exe' <<<"$err" || fail "no usage text after the refusal: [$err]"
row 2 err "--dir needs a folder after it" --silent --dir
row 2 err "--dir needs a folder after it" --silent --dir --no-desktop
row 2 err "/D= needs a folder right after the equals sign" /S /D=
row 2 err 'the install folder must be a full path, such as C:\Games\Quorvex: RelGame' --silent --dir RelGame
row 2 err 'the install folder must be a full path, such as C:\Games\Quorvex: ..\RelOther' /S '/D=..\RelOther'
row 1 err "$(not_here "$missing")" --uninstall --silent --dir "$missing"
row 1 err "$(not_here "$empty")" --uninstall --silent --dir "$empty"
row 1 err "$(not_here "$empty" " (to install it, run without --repair)")" --silent --repair --dir "$empty"
row 1 err "$(not_here "$missing" " (to install it, run without --clean)")" --silent --clean --dir "$missing"
row 0 out "Usage: quorvex-setup.exe [options]" --silent --help
[[ $(snapshot) == "$before" ]] || fail "a refused run changed the folders: $(diff <(echo "$before") <(snapshot))"
[[ -z $(find "$tmp/cwd" -mindepth 1 | head -n1) && ! -e $tmp/RelOther ]] || fail "a relative folder was made"
[[ $(requests_since_mark) -eq 0 ]] || fail "a refused run asked the server"

echo "== each job says which one it did"
row 0 out "Installing Quorvex 1.0.0 into $dir" --silent --no-desktop --no-start-menu --dir "$dir"
[[ $out == *$'\n'"Quorvex 1.0.0 was installed in $dir" ]] || fail "install's last line: [$out]"
row 0 out "Repairing Quorvex 1.0.0 in $dir" --silent --repair --dir "$dir"
[[ $out == *$'\n'"Quorvex 1.0.0 was repaired in $dir" ]] || fail "repair's last line: [$out]"
mkdir -p "$roam/Quorvex"
echo keep >"$roam/Quorvex/settings.cfg"
row 0 out "Reinstalling Quorvex 1.0.0 in $dir" --silent --reinstall --dir "$dir"
[[ $out == *$'\n'"Quorvex 1.0.0 was reinstalled in $dir; the player's data was kept" ]] || fail "reinstall: [$out]"
check "reinstall deleted the player's data" test -f "$roam/Quorvex/settings.cfg"
row 0 out "Reinstalling Quorvex 1.0.0 from scratch in $dir; the player's data will be deleted" \
  --silent --clean --dir "$dir"
[[ $out == *$'\n'"Quorvex 1.0.0 was reinstalled from scratch in $dir; the player's data was deleted" ]] ||
  fail "clean: [$out]"
[[ ! -e $roam/Quorvex ]] || fail "clean kept the player's data"
same_files "$tmp/game" "$linux" || fail "files differ after the jobs: $(cat "$tmp/diff")"

echo "== a program running from the folder: the game by name, another by its path"
start_in_folder() { # <relative exe>
  mkdir -p "$(dirname "$linux/$1")"
  cp "$sleeper_exe" "$linux/$1"
  "$run" "$build" "$dir\\${1//\//\\}" >/dev/null 2>&1 &
  running_pid=$!
  for _ in $(seq 100); do [[ -f $(dirname "$linux/$1")/started-in.txt ]] && break; sleep 0.1; done
}
stop_in_folder() { # <relative exe>
  touch "$(dirname "$linux/$1")/stop-now"
  wait "$running_pid"
  rm -f "$(dirname "$linux/$1")/stop-now" "$(dirname "$linux/$1")/started-in.txt"
}
start_in_folder Quorvex.exe
before=$(snapshot)
row 1 err "Quorvex is running: close it first" --silent --reinstall --dir "$dir"
row 1 err "Quorvex is running: close it first" --silent --clean --dir "$dir"
row 1 err "Quorvex is running: close it first" --uninstall --silent --dir "$dir"
[[ $(snapshot) == "$before" ]] || fail "a refused reinstall changed files: $(diff <(echo "$before") <(snapshot))"
stop_in_folder Quorvex.exe
start_in_folder tools/helper.exe
row 1 err "$dir\\tools\\helper.exe is running from $dir: close it first" --uninstall --silent --dir "$dir"
stop_in_folder tools/helper.exe
rm -rf "$linux/tools"

echo "== a file that stays after its delete keeps the record, the entry and a way to finish"
# Wine reports the delete of a file Linux will not remove (immutable) as
# done, and the file stays: what a delete waiting for a handle looks like.
stuck=$(cd "$tmp/game" && find . -mindepth 2 -type f | sort | head -n1)
stuck=${stuck#./}
chattr +i "$linux/$stuck" || fail "chattr +i is needed for this case"
trap 'chattr -i "$linux/$stuck" 2>/dev/null; cleanup' EXIT
setup --uninstall --silent --dir "$dir"
chattr -i "$linux/$stuck"
[[ $rc -eq 1 && -z $out && $err == "the uninstall from $dir did not finish: cannot remove $dir\\${stuck//\//\\}"* ]] ||
  fail "stuck: exit $rc, stdout [$out], stderr [$err]"
check "the file that stayed" test -f "$linux/$stuck"
check "the record went although a file stayed" test -f "$linux/update/installed.toml"
uninstall_values
grep -qF '"InstallLocation"=' "$tmp/key.txt" || fail "the Uninstall entry went although a file stayed"
row 0 out "Quorvex was removed from $dir" --uninstall --silent --dir "$dir"
[[ ! -e $linux/$stuck && ! -e $linux/update ]] || fail "the second uninstall left files: $(find "$linux" | head)"
uninstall_values
[[ ! -s $tmp/key.txt ]] || fail "Uninstall key left after the second uninstall"
row 1 err "$(not_here "$dir")" --uninstall --silent --dir "$dir"
echo "ok"
