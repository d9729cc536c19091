#!/usr/bin/env bash
# The real quorvex-setup.exe under Wine against a release published by
# quorvex-release and served by nginx over HTTPS on 127.0.0.1: silent
# install, re-run, repair, update, reinstall, clean reinstall, the options,
# the quick failures, and the uninstall through uninstall.exe.
#   silent_install_test.sh BUILD_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
source "$(dirname "$0")/e2e_lib.sh"

make_key
start_server
make_game "$tmp/game1" 3 1
publish "$tmp/game1" 1.0.0

dir='C:\qx-e2e\Quorvex Game'
linux_dir=$(cdrive "$dir")
roam=$(roaming)
forget_registrations
rm -rf "$(cdrive 'C:\qx-e2e')"
while read -r l; do rm -f "$l"; done < <(links)

echo "== silent install"
mark_log
setup --silent --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
same_files "$tmp/game1" "$linux_dir" || fail "installed files differ from the release: $(cat "$tmp/diff")"
check "installed record missing" test -s "$linux_dir/update/installed.toml" -a -s "$linux_dir/update/installed.sig"
grep -q '^version = "1.0.0"' "$linux_dir/update/installed.toml" || fail "record version"
check "uninstall.exe is not the setup program" cmp -s "$setup_exe" "$linux_dir/uninstall.exe"
blob_count=$(blobs_fetched | sort -u | wc -l)
[[ $blob_count -gt 10 ]] || fail "only $blob_count blobs fetched"

uninstall_values
want_values=(
  '"DisplayName"="Quorvex"'
  '"DisplayVersion"="1.0.0"'
  '"Publisher"="Quorvex"'
  "\"DisplayIcon\"=\"C:\\\\qx-e2e\\\\Quorvex Game\\\\Quorvex.exe,0\""
  "\"InstallLocation\"=\"C:\\\\qx-e2e\\\\Quorvex Game\""
  "\"UninstallString\"=\"\\\"C:\\\\qx-e2e\\\\Quorvex Game\\\\uninstall.exe\\\"\""
  "\"QuietUninstallString\"=\"\\\"C:\\\\qx-e2e\\\\Quorvex Game\\\\uninstall.exe\\\" --silent\""
  '"NoModify"=dword:00000001'
  '"NoRepair"=dword:00000001'
  '"DesktopShortcut"=dword:00000001'
  '"StartMenuShortcut"=dword:00000001'
)
for v in "${want_values[@]}"; do grep -qxF "$v" "$tmp/key.txt" || fail "registry value $v missing: $(cat "$tmp/key.txt")"; done
grep -q '^"URLInfoAbout"="https://' "$tmp/key.txt" || fail "URLInfoAbout"
grep -q '^"HelpLink"="https://.*/wiki"$' "$tmp/key.txt" || fail "HelpLink"
size_kib=$(find "$tmp/game1" -type f -printf '%s\n' | awk '{t += $1} END {printf "%d", t / 1024}')
grep -qxF "$(printf '"EstimatedSize"=dword:%08x' "$size_kib")" "$tmp/key.txt" || fail "EstimatedSize, want $size_kib KiB"
[[ $(grep -c '^"' "$tmp/key.txt") -eq 14 ]] || fail "not fourteen values: $(cat "$tmp/key.txt")"
[[ -n $(start_menu_link) ]] || fail "no Start-menu link"
[[ -n $(desktop_link) ]] || fail "no desktop link"
strings -el "$(desktop_link)" | grep -qF 'Quorvex Game\Quorvex.exe' || fail "desktop link does not name the game"

echo "== re-run on an intact install fetches no blob"
mark_log
setup --silent --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
[[ -z $(blobs_fetched) ]] || fail "blobs fetched on an intact install: $(blobs_fetched | wc -l)"

echo "== repair fetches exactly the two broken files"
deleted=$(cd "$tmp/game1" && find . -type f -name '*.txt' | sort | head -n1)
corrupted=$(cd "$tmp/game1" && find . -type f -size +100k | sort | head -n1)
rm "$linux_dir/$deleted"
printf 'XXXX' | dd of="$linux_dir/$corrupted" bs=1 seek=100 conv=notrunc status=none
mark_log
setup --silent --repair --dir "$dir"
expect_run 0 "Repairing Quorvex 1.0.0 in $dir"$'\n'"Quorvex 1.0.0 was repaired in $dir" ""
got=$(blobs_fetched | sort -u)
want=$(printf '%s\n' "$(sha_of "$tmp/game1/$deleted")" "$(sha_of "$tmp/game1/$corrupted")" | sort -u)
[[ $got == "$want" ]] || fail "repair fetched [$got], want [$want]"
same_files "$tmp/game1" "$linux_dir" || fail "repaired files differ: $(cat "$tmp/diff")"

echo "== update: only changed blobs, removed file gone"
cp -r "$tmp/game1" "$tmp/game2"
removed=$(cd "$tmp/game2" && find . -type f -name '*.txt' | sort | tail -n1)
changed=$(cd "$tmp/game2" && find . -type f -size +100k | sort | tail -n1)
rm "$tmp/game2/$removed"
head -c 5000 /dev/urandom >>"$tmp/game2/$changed"
printf 'new in 1.0.1\n' >"$tmp/game2/added.txt"
publish "$tmp/game2" 1.0.1
mark_log
setup --silent --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.1 into $dir"$'\n'"Quorvex 1.0.1 was installed in $dir" ""
got=$(blobs_fetched | sort -u)
want=$(printf '%s\n' "$(sha_of "$tmp/game2/$changed")" "$(sha_of "$tmp/game2/added.txt")" | sort -u)
[[ $got == "$want" ]] || fail "update fetched [$got], want [$want]"
same_files "$tmp/game2" "$linux_dir" || fail "updated files differ: $(cat "$tmp/diff")"
grep -q '^version = "1.0.1"' "$linux_dir/update/installed.toml" || fail "record not updated"
uninstall_values
grep -qxF '"DisplayVersion"="1.0.1"' "$tmp/key.txt" || fail "DisplayVersion not updated"

echo "== reinstall keeps the player's data, clean removes it"
mkdir -p "$roam/Quorvex" "$roam/Godot/app_userdata/Quorvex"
echo keep >"$roam/Quorvex/settings.cfg"
echo keep >"$roam/Godot/app_userdata/Quorvex/profile"
echo mine >"$linux_dir/mine.sav"
mark_log
setup --silent --reinstall --dir "$dir"
expect_run 0 "Reinstalling Quorvex 1.0.1 in $dir"$'\n'"Quorvex 1.0.1 was reinstalled in $dir; the player's data was kept" ""
[[ $(blobs_fetched | sort -u | wc -l) -ge $(($(find "$tmp/game2" -type f -size +0 | wc -l) / 2)) ]] ||
  fail "reinstall fetched too little"
same_files "$tmp/game2" "$linux_dir" || fail "reinstalled files differ: $(cat "$tmp/diff")"
check "reinstall removed the player's data" test -f "$roam/Quorvex/settings.cfg"
setup --silent --clean --dir "$dir"
expect_run 0 "Reinstalling Quorvex 1.0.1 from scratch in $dir; the player's data will be deleted"$'\n'"Quorvex 1.0.1 was reinstalled from scratch in $dir; the player's data was deleted" ""
[[ ! -e $roam/Quorvex && ! -e $roam/Godot/app_userdata/Quorvex ]] || fail "clean kept the player's data"
same_files "$tmp/game2" "$linux_dir" || fail "clean reinstall files differ: $(cat "$tmp/diff")"

echo "== /D= with no shortcuts"
while read -r l; do rm -f "$l"; done < <(links)
other='C:\qx-e2e\Other'
setup /S /D="$other" --no-desktop --no-start-menu
expect_run 0 "Installing Quorvex 1.0.1 into $other"$'\n'"Quorvex 1.0.1 was installed in $other" ""
same_files "$tmp/game2" "$(cdrive "$other")" || fail "files in /D= folder differ: $(cat "$tmp/diff")"
[[ -z $(links) ]] || fail "links written although both were turned off: $(links)"
# A second copy: its own entry beside the first one's.
other_key=$(key_of_location "$other")
[[ $other_key == Quorvex-* ]] || fail "the second copy has no entry of its own: [$other_key]"
[[ $(key_of_location "$dir") == Quorvex ]] || fail "the first copy lost its entry"
uninstall_values "$other_key"
grep -qxF '"DesktopShortcut"=dword:00000000' "$tmp/key.txt" || fail "DesktopShortcut not 0"
grep -qxF '"StartMenuShortcut"=dword:00000000' "$tmp/key.txt" || fail "StartMenuShortcut not 0"

echo "== failures"
mark_log
setup --silent --dir 'Q:\nowhere\Quorvex'
expect_run 1 "Installing Quorvex 1.0.1 into Q:\\nowhere\\Quorvex" "The folder can't be written to"
[[ -z $(blobs_fetched) ]] || fail "an unwritable folder fetched blobs"

mv "$site/updates/windows/stable.json" "$tmp/stable.json"
setup --silent --dir "$dir"
expect_run 1 "" "There is no Windows release yet."
mv "$tmp/stable.json" "$site/updates/windows/stable.json"

dead=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start=$(date +%s)
QX_UPDATE_SERVICE="https://127.0.0.1:$dead" setup --silent --dir "$dir"
[[ $rc -eq 1 && -z $out && $err == *"127.0.0.1:$dead"* ]] ||
  fail "unreachable service: exit $rc, stdout [$out], stderr [$err]"
(($(date +%s) - start < 10)) || fail "unreachable service was retried"

echo "== uninstall refused while a program from the folder runs"
"$run" "$build" "$dir\\Quorvex.exe" >/dev/null 2>&1 &
game_pid=$!
for _ in $(seq 100); do [[ -f $linux_dir/started-in.txt ]] && break; sleep 0.1; done
setup --uninstall --silent --dir "$dir"
expect_run 1 "" "Quorvex is running: close it first"
check "the refused uninstall touched files" same_files "$tmp/game2" "$linux_dir"
check "the refused uninstall removed the record" test -f "$linux_dir/update/installed.toml"
touch "$linux_dir/stop-now"
wait "$game_pid"
rm -f "$linux_dir/stop-now" "$linux_dir/started-in.txt"

echo "== uninstall through uninstall.exe"
rm -f "$linux_dir/mine.sav"
mkdir -p "$roam/Quorvex"
echo x >"$roam/Quorvex/settings.cfg"
# Other tests share the prefix: only a copy this uninstall made counts.
copies() { find "$(prefix)/drive_c" -name 'qx-uninstall-*.exe' 2>/dev/null | sort; }
new_copies() { copies | comm -13 "$tmp/copies-before" -; }
copies >"$tmp/copies-before"
start=$(date +%s.%N)
"$run" "$build" "$dir\\uninstall.exe" --silent --remove-data >"$tmp/out" 2>"$tmp/err"
rc=$?
[[ $rc -eq 0 ]] || fail "uninstall.exe exited $rc: $(cat "$tmp/err")"
# The temporary copy does the work, then deletes itself, uninstall.exe and the folder.
for _ in $(seq 150); do [[ ! -e $linux_dir ]] && break; sleep 0.1; done
[[ ! -e $linux_dir ]] || fail "install folder left: $(find "$linux_dir" | head)"
[[ ! -e $roam/Quorvex ]] || fail "player data left"
uninstall_values
[[ ! -s $tmp/key.txt ]] || fail "Uninstall key left"
for _ in $(seq 300); do [[ -z $(new_copies) ]] && break; sleep 0.1; done
[[ -z $(new_copies) ]] || fail "temporary uninstaller copy left: $(new_copies)"

echo "== a file the player added keeps its folder"
other_linux=$(cdrive "$other")
echo mine >"$other_linux/mine.sav"
"$run" "$build" "$other\\uninstall.exe" --silent >/dev/null 2>&1 || fail "uninstall.exe failed"
for _ in $(seq 150); do [[ ! -e $other_linux/uninstall.exe ]] && break; sleep 0.1; done
[[ ! -e $other_linux/uninstall.exe ]] || fail "uninstall.exe left"
[[ -f $other_linux/mine.sav && $(find "$other_linux" -type f | wc -l) -eq 1 ]] ||
  fail "expected only the player's file: $(find "$other_linux")"

echo "ok"
