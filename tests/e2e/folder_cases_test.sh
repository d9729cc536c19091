#!/usr/bin/env bash
# The real quorvex-setup.exe under Wine in the folders players really pick:
# files of their own in the update folder, a drive root, a folder name with
# %...% in it, and an uninstall that cannot finish. (A relative folder is
# refused in silent mode: silent_console_test.sh.)
#   folder_cases_test.sh BUILD_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
source "$(dirname "$0")/e2e_lib.sh"

make_key
start_server
make_game "$tmp/game" 1 11
publish "$tmp/game" 1.0.0

base='C:\qx-cases'
rm -rf "$(cdrive "$base")"
forget_registrations

install_into() { # <dir> [options]
  local dir=$1
  shift
  setup --silent --no-desktop --no-start-menu --dir "$dir" "$@"
  [[ $rc -eq 0 ]] || fail "install into $dir: exit $rc: $err"
}
registered_location() {
  uninstall_values
  location_in_key
}
# Waits for the temporary uninstaller's self-deletion (about 2.5 s).
wait_gone() { for _ in $(seq 100); do [[ ! -e $1 ]] && return 0; sleep 0.1; done; return 1; }

echo "== the player's files in the update folder survive reinstall, clean and uninstall"
dir="$base\\Own"
linux=$(cdrive "$dir")
install_into "$dir"
mkdir -p "$linux/update/drafts"
echo mine >"$linux/update/drafts/notes.txt"
echo mine >"$linux/update/notes.txt"
install_into "$dir" --reinstall
install_into "$dir" --clean
same_files "$tmp/game" "$linux" || fail "reinstalled files differ: $(cat "$tmp/diff")"
setup --uninstall --silent --dir "$dir"
expect_run 0 "Quorvex was removed from $dir" ""
[[ -f $linux/update/drafts/notes.txt && -f $linux/update/notes.txt ]] || fail "the player's files in update were deleted"
[[ ! -e $linux/update/installed.toml && ! -e $linux/update/index.toml && ! -e $linux/update/staged ]] ||
  fail "the engine's files stayed: $(ls "$linux/update")"
[[ ! -e $linux/Quorvex.exe ]] || fail "the game stayed"

echo "== an uninstall that cannot finish says so and can be run again"
dir="$base\\Stuck"
linux=$(cdrive "$dir")
install_into "$dir"
victim=$(cd "$tmp/game" && find . -type f -name '*.txt' | sort | head -n1)
victim=${victim#./}
readonly_one=$(cd "$tmp/game" && find . -type f -size +1k | sort | head -n1)
chmod a-w "$linux/$readonly_one"   # Wine shows it as a read-only file
rm "$linux/$victim"
mkdir -p "$linux/$victim"
echo x >"$linux/$victim/inside"    # a folder where a file was: it cannot be deleted as a file
setup --uninstall --silent --dir "$dir"
win_victim="$dir\\${victim//\//\\}"
[[ $rc -eq 1 && -z $out && $err == "the uninstall from $dir did not finish: cannot remove $win_victim"* ]] ||
  fail "stuck uninstall: exit $rc, stdout [$out], stderr [$err]"
[[ ! -e $linux/$readonly_one ]] || fail "the read-only file stayed"
check "the record went although the uninstall did not finish" test -f "$linux/update/installed.toml"
[[ $(registered_location) == "$dir" ]] || fail "the Uninstall entry went although the uninstall did not finish"
rm -r "${linux:?}/$victim"
setup --uninstall --silent --dir "$dir"
expect_run 0 "Quorvex was removed from $dir" ""
[[ ! -e $linux/update ]] || fail "the second uninstall left the update folder"
uninstall_values
[[ ! -s $tmp/key.txt ]] || fail "Uninstall key left after the second uninstall"

echo "== a drive root installs and uninstalls"
mkdir -p "$tmp/mdrive"
ln -sfn "$tmp/mdrive" "$(prefix)/dosdevices/m:"
trap 'rm -f "$(prefix)/dosdevices/m:"; cleanup' EXIT
install_into 'M:\'
same_files "$tmp/game" "$tmp/mdrive" || fail "files on the drive root differ: $(cat "$tmp/diff")"
"$run" "$build" 'M:\uninstall.exe' --silent >"$tmp/out" 2>"$tmp/err" || fail "M:\\uninstall.exe: $(cat "$tmp/err")"
wait_gone "$tmp/mdrive/uninstall.exe" || fail "uninstall.exe on the drive root stayed"
[[ -d $tmp/mdrive && -z $(find "$tmp/mdrive" -mindepth 1 | head -n1) ]] || fail "drive root not emptied: $(find "$tmp/mdrive" | head)"
uninstall_values
[[ ! -s $tmp/key.txt ]] || fail "Uninstall key left after uninstalling the drive root"
rm -f "$(prefix)/dosdevices/m:"

echo "== %...% in a folder name is never expanded by the self-deletion"
os_value=$("$run" "$build" cmd /c echo %OS% | tr -d '\r')
[[ -n $os_value && $os_value != "%OS%" ]] || fail "no OS variable in the prefix"
dir="$base\\100%OS%"
decoy="$base\\100$os_value"
mkdir -p "$(cdrive "$decoy")"
echo decoy >"$(cdrive "$decoy")/uninstall.exe"
install_into "$dir"
# Other tests share the prefix: only a copy this uninstall made counts.
copies() { find "$(prefix)/drive_c" -name 'qx-uninstall-*.exe' 2>/dev/null | sort; }
copies >"$tmp/copies-before"
"$run" "$build" "$dir\\uninstall.exe" --silent >/dev/null 2>&1 || fail "uninstall.exe in a %-folder"
wait_gone "$(cdrive "$dir")" || fail "the %-folder stayed: $(find "$(cdrive "$dir")" | head)"
check "the self-deletion touched the folder %OS% names" test -f "$(cdrive "$decoy")/uninstall.exe"
# The copy deletes itself through cmd after its process ends: seconds under a loaded Wine.
new_copies() { copies | comm -13 "$tmp/copies-before" -; }
for _ in $(seq 300); do [[ -z $(new_copies) ]] && break; sleep 0.1; done
[[ -z $(new_copies) ]] || fail "temporary uninstaller copy left: $(new_copies)"

echo "ok"
