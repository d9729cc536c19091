#!/usr/bin/env bash
# Two copies of the game in two folders, installed and uninstalled by the
# real quorvex-setup.exe under Wine: after every step each copy on disk has
# its own Uninstall entry, no entry names a copy that is gone, and the links
# start a copy that is there.
#   two_copies_test.sh BUILD_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
source "$(dirname "$0")/e2e_lib.sh"

make_key
start_server
make_game "$tmp/game" 1 21
publish "$tmp/game" 1.0.0

base='C:\qx-e2e-copies'
a="$base\\First\\Quorvex" b="$base\\Second place\\Quorvex"
rm -rf "$(cdrive "$base")"
forget_registrations
while read -r l; do rm -f "$l"; done < <(links)

# Runs the copy's uninstall.exe and waits for its temporary copy to finish.
uninstall_copy() { # <Windows folder>
  "$run" "$build" "$1\\uninstall.exe" --silent >"$tmp/out" 2>"$tmp/err" || fail "$1\\uninstall.exe: $(cat "$tmp/err")"
  local linux
  linux=$(cdrive "$1")
  for _ in $(seq 150); do [[ ! -e $linux ]] && return 0; sleep 0.1; done
  fail "$1 was not removed: $(find "$linux" | head)"
}
links_start() { # <Windows folder>
  link_starts "$(start_menu_link)" "$1\\Quorvex.exe" && link_starts "$(desktop_link)" "$1\\Quorvex.exe"
}

echo "== two copies, each with its own entry"
setup --silent --dir "$a"
expect_run 0 "Installing Quorvex 1.0.0 into $a"$'\n'"Quorvex 1.0.0 was installed in $a" ""
setup --silent --dir "$b"
expect_run 0 "Installing Quorvex 1.0.0 into $b"$'\n'"Quorvex 1.0.0 was installed in $b" ""
[[ $(key_of_location "$a") == Quorvex ]] || fail "the first copy lost the first entry"
b_key=$(key_of_location "$b")
[[ $b_key == Quorvex-* ]] || fail "the second copy has no entry of its own: [$b_key]"
uninstall_values "$b_key"
grep -qxF "\"DisplayName\"=\"Quorvex (${b//\\/\\\\})\"" "$tmp/key.txt" || fail "the second entry's name: $(cat "$tmp/key.txt")"
grep -qxF "\"UninstallString\"=\"\\\"${b//\\/\\\\}\\\\uninstall.exe\\\"\"" "$tmp/key.txt" ||
  fail "the second entry's uninstaller: $(cat "$tmp/key.txt")"
links_start "$b" || fail "the links do not start the copy installed last"
same_files "$tmp/game" "$(cdrive "$a")" || fail "the first copy's files: $(cat "$tmp/diff")"

echo "== a repair of the second copy rewrites its own entry"
setup --silent --repair --dir "$b"
expect_run 0 "Repairing Quorvex 1.0.0 in $b"$'\n'"Quorvex 1.0.0 was repaired in $b" ""
[[ $(key_of_location "$a") == Quorvex && $(key_of_location "$b") == "$b_key" ]] || fail "the repair moved an entry"

echo "== the first copy's uninstall.exe leaves the second copy alone"
uninstall_copy "$a"
[[ -z $(key_of_location "$a") ]] || fail "the first copy's entry stayed"
[[ $(key_of_location "$b") == "$b_key" ]] || fail "the second copy's entry went"
links_start "$b" || fail "the second copy's links went"
same_files "$tmp/game" "$(cdrive "$b")" || fail "the second copy's files: $(cat "$tmp/diff")"

echo "== the first folder again, then the second copy's uninstall: the links move to the first"
setup --silent --dir "$a"
expect_run 0 "Installing Quorvex 1.0.0 into $a"$'\n'"Quorvex 1.0.0 was installed in $a" ""
[[ $(key_of_location "$a") == Quorvex ]] || fail "the first key is free again but the first folder did not get it"
links_start "$a" || fail "the links do not start the copy installed last"
setup --silent --dir "$b"
expect_run 0 "Installing Quorvex 1.0.0 into $b"$'\n'"Quorvex 1.0.0 was installed in $b" ""
[[ $(key_of_location "$b") == "$b_key" ]] || fail "the second copy's key changed"
uninstall_copy "$b"
[[ -z $(key_of_location "$b") ]] || fail "the second copy's entry stayed"
[[ $(key_of_location "$a") == Quorvex ]] || fail "the first copy's entry went"
links_start "$a" || fail "the links were not given back to the copy that is left"

echo "== the last copy takes everything with it"
uninstall_copy "$a"
[[ -z $(key_of_location "$a") ]] || fail "the last entry stayed"
[[ -z $(links) ]] || fail "links left: $(links)"
rm -rf "$(cdrive "$base")"
echo "ok"
