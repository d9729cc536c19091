#!/usr/bin/env bash
# Channels and a staged rollout with the real setup program under Wine: two
# installations whose buckets fall inside and outside a 50 % rollout get the
# new and the previous release; halting sends a new install to the previous
# release and leaves the updated one alone; --channel beta is remembered by
# the installation, and a repair keeps following it. (A hundred buckets go
# through the same decision natively in update_rollout_test.)
#   channel_rollout_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
rm -rf "$(cdrive 'C:\qx-e2e-rollout')"

release() { # <args...>
  "$run" "$build" "$release_exe" "$@" >"$tmp/release.out" 2>&1 || fail "quorvex-release $1: $(cat "$tmp/release.out")"
}
install_into() { # <Windows folder> [options]
  local where=$1
  shift
  setup --silent --no-desktop --no-start-menu --dir "$where" "$@"
  [[ $rc -eq 0 ]] || fail "install into $where: exit $rc [$out] [$err]"
}
installed() { sed -n 's/^version = "\(.*\)"$/\1/p' "$(cdrive "$1")/update/installed.toml"; }
expect_version() { # <Windows folder> <version> <why>
  [[ $(installed "$1") == "$2" ]] || fail "$3: $1 holds $(installed "$1"), not $2"
}

make_key
start_server
make_game "$tmp/game1" 2 21
cp -r "$tmp/game1" "$tmp/game2"
printf 'new in 1.0.1\n' >"$tmp/game2/added.txt"
cp -r "$tmp/game2" "$tmp/game3"
printf 'new in 1.0.2\n' >"$tmp/game3/added.txt"
publish "$tmp/game1" 1.0.0

inside='C:\qx-e2e-rollout\inside'
outside='C:\qx-e2e-rollout\outside'
late='C:\qx-e2e-rollout\late'
tester='C:\qx-e2e-rollout\tester'

echo "== two installations of 1.0.0, their buckets set inside and outside a 50 % share"
install_into "$inside"
install_into "$outside"
for where in "$inside" "$outside"; do
  bucket=$(cat "$(cdrive "$where")/update/rollout-bucket.txt")
  [[ $bucket =~ ^[0-9]+$ ]] && ((bucket < 10000)) || fail "no bucket drawn in $where: [$bucket]"
done
printf '1234\n' >"$(cdrive "$inside")/update/rollout-bucket.txt"
printf '8765\n' >"$(cdrive "$outside")/update/rollout-bucket.txt"

publish "$tmp/game2" 1.0.1 --rollout 50
install_into "$inside"
expect_version "$inside" 1.0.1 "inside the share"
same_files "$tmp/game2" "$(cdrive "$inside")" || fail "1.0.1 not in place: $(cat "$tmp/diff")"
install_into "$outside"
expect_version "$outside" 1.0.0 "outside the share"
[[ $(cat "$(cdrive "$outside")/update/rollout-bucket.txt") == 8765 ]] || fail "the bucket was drawn again"

echo "== halted"
release rollout --site "$(winpath "$site")" --halt
install_into "$inside"
expect_version "$inside" 1.0.1 "halting downgraded an updated installation"
install_into "$late"
expect_version "$late" 1.0.0 "a new install while halted"

echo "== beta, remembered"
release promote --site "$(winpath "$site")" --from stable --to beta --version 1.0.0
publish "$tmp/game3" 1.0.2 --channel beta
install_into "$tester" --channel beta
expect_version "$tester" 1.0.2 "--channel beta"
[[ $(cat "$(cdrive "$tester")/update/channel.txt") == beta ]] || fail "the channel is not remembered"
rm "$(cdrive "$tester")/added.txt"
install_into "$tester" --repair
expect_version "$tester" 1.0.2 "a repair left the channel"
same_files "$tmp/game3" "$(cdrive "$tester")" || fail "the repair did not follow beta: $(cat "$tmp/diff")"
[[ $(cat "$(cdrive "$tester")/update/channel.txt") == beta ]] || fail "the repair forgot the channel"
install_into "$inside"
expect_version "$inside" 1.0.1 "stable stays on stable"

echo "== a channel the site does not have"
setup --silent --no-desktop --no-start-menu --dir 'C:\qx-e2e-rollout\nightly' --channel nightly
[[ $rc -ne 0 ]] || fail "an unknown channel installed: [$out]"
check "nothing written for an unknown channel" test ! -e "$(cdrive 'C:\qx-e2e-rollout\nightly')/update/installed.toml"
echo "unknown channel: exit $rc [$out] [$err]"
setup --silent --dir 'C:\qx-e2e-rollout\bad' --channel '../beta'
[[ $rc -eq 2 && $err$out == *'bad channel: "../beta"'* ]] || fail "a bad channel name: exit $rc [$out] [$err]"
check "nothing made for a bad channel name" test ! -e "$(cdrive 'C:\qx-e2e-rollout\bad')"
echo "PASS"
