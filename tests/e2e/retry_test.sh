#!/usr/bin/env bash
# The install's attempts against a real server: a blob that is damaged for
# the first attempt only is fetched again after the 2 s wait and the install
# succeeds; a blob damaged for all six attempts fails the install with the
# engine's message after the full countdown (about 67 s), and keeps what was
# staged, so the next good run fetches only the missing blob.
#   retry_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
# PREFIX_DIR holds this test's own Wine prefix: the long run does not hold
# the shared prefix's user (registry, links) for a minute.
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
# The prefix outlives a run: start from no installation, or nothing is fetched.
rm -rf "$(cdrive 'C:\qx-retry')"

make_key
start_server
make_game "$tmp/game" 2 7
publish "$tmp/game" 2.0.0
big=$(cd "$tmp/game" && find . -type f -size +100k | sort | head -n1)
blob="$site/blobs/$(sha_of "$tmp/game/$big")"
cp "$blob" "$tmp/good-blob"
damage() { head -c "$(stat -c %s "$tmp/good-blob")" /dev/zero >"$blob.tmp" && mv "$blob.tmp" "$blob"; }
restore() { cp "$tmp/good-blob" "$blob.tmp" && mv "$blob.tmp" "$blob"; }
count_of() { blobs_fetched | grep -c "^$1\$"; }
sha=$(basename "$blob")

echo "== damaged for the first attempt only"
dir='C:\qx-retry\A'
damage
mark_log
start=$(date +%s)
setup_in_background() { "$run" "$build" "$setup_exe" --silent --no-desktop --no-start-menu --dir "$1" >"$tmp/out" 2>"$tmp/err"; }
setup_in_background "$dir" &
setup_pid=$!
for _ in $(seq 300); do [[ $(count_of "$sha") -ge 1 ]] && break; sleep 0.05; done
restore
wait "$setup_pid"
rc=$?
[[ $rc -eq 0 && $(cat "$tmp/out") == *"Quorvex 2.0.0 was installed in $dir" ]] || fail "exit $rc: $(cat "$tmp/out") $(cat "$tmp/err")"
# The wait was announced with its reason, not passed in silence.
[[ $(head -n1 "$tmp/err") == "retrying in 2 s: "*"is damaged"* ]] || fail "no retry line: $(cat "$tmp/err")"
elapsed=$(($(date +%s) - start))
((elapsed >= 2)) || fail "no wait between the attempts ($elapsed s)"
[[ $(count_of "$sha") -eq 2 ]] || fail "damaged blob fetched $(count_of "$sha") times, want 2"
same_files "$tmp/game" "$(cdrive "$dir")" || fail "files differ: $(cat "$tmp/diff")"

echo "== damaged for all six attempts"
dir='C:\qx-retry\B'
damage
mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 1 && -z $(sed '/^Installing/d' <<<"$out") && $err == *"is damaged"* && $err == *"${big#./}"* ]] ||
  fail "six damaged attempts: exit $rc, stdout [$out], stderr [$err]"
# One line per wait, each as it starts, then the failure itself.
[[ $(grep -o '^retrying in [0-9]* s: ' <<<"$err" | tr -d '\n') == "retrying in 2 s: retrying in 5 s: retrying in 10 s: retrying in 20 s: retrying in 30 s: " ]] ||
  fail "retry lines: [$err]"
[[ $(tail -n1 <<<"$err") != retrying* ]] || fail "the last line is not the failure: [$err]"
[[ $(count_of "$sha") -eq 6 ]] || fail "damaged blob fetched $(count_of "$sha") times, want 6"
total=$(blobs_fetched | sort -u | wc -l)
check "the partial staging was not kept" test -d "$(cdrive "$dir")/update/staged"

restore
mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "good run after the failure: exit $rc: $err"
[[ $(blobs_fetched | sort -u) == "$sha" ]] || fail "good run fetched [$(blobs_fetched | tr '\n' ' ')], want only $sha (of $total)"
same_files "$tmp/game" "$(cdrive "$dir")" || fail "files differ: $(cat "$tmp/diff")"
echo "ok"
