#!/usr/bin/env bash
# A release with a pack published in content-defined chunks, installed by the
# real setup program under Wine from nginx: a fresh install; an update that
# inserts resources in the middle of the pack fetches only the new chunks
# (the access log says so); a run killed while it stages the pack, then run
# again, fetches only chunks it had not written. The pack is 96 MiB here to
# keep the test quick; bench/e2e/chunked_bench.sh runs the same at 1.5 GiB.
#   chunked_install_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
make_pack="$(dirname "$0")/make-pack"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1
dir='C:\qx-chunks'
rm -rf "$(cdrive "$dir")"
mb=${QX_CHUNKED_TEST_MB:-96}

make_key
start_server
make_game "$tmp/game" 2 3
pack=data/game.pck
python3 "$make_pack" --out "$tmp/game/$pack" --mb "$mb" --seed 1 || fail "make-pack"
blobs_on_site() { (cd "$site/blobs" && ls | sort); }

echo "== fresh install"
publish "$tmp/game" 1.0.0
grep -q "1 files* in [0-9]* chunks" "$tmp/publish.out" || fail "the pack was not chunked: $(cat "$tmp/publish.out")"
mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "fresh install: exit $rc: $out $err"
same_files "$tmp/game" "$(cdrive "$dir")" || fail "files differ: $(cat "$tmp/diff")"
[[ $(blobs_fetched | sort) == "$(blobs_on_site)" ]] || fail "the fresh install did not fetch each blob once"

echo "== update: resources inserted in the middle of the pack"
before=$(blobs_on_site)
python3 "$make_pack" --out "$tmp/game/$pack" --mb "$mb" --seed 1 --insert 3 || fail "make-pack"
publish "$tmp/game" 1.0.1
new=$(comm -13 <(echo "$before") <(blobs_on_site))
[[ -n $new && $(wc -l <<<"$new") -le 8 ]] || fail "the insertion made $(wc -l <<<"$new") new blobs"
mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "update: exit $rc: $out $err"
same_files "$tmp/game" "$(cdrive "$dir")" || fail "files differ after the update: $(cat "$tmp/diff")"
[[ $(blobs_fetched | sort) == "$new" ]] ||
  fail "the update fetched [$(blobs_fetched | tr '\n' ' ')], want only the new chunks [$(tr '\n' ' ' <<<"$new")]"

echo "== killed while staging the pack, then run again"
before=$(blobs_on_site)
python3 "$make_pack" --out "$tmp/game/$pack" --mb "$mb" --seed 5 || fail "make-pack"
publish "$tmp/game" 1.0.2
new=$(comm -13 <(echo "$before") <(blobs_on_site))
total=$(wc -l <<<"$new")
mark_log
"$run" "$build" "$setup_exe" --silent --no-desktop --no-start-menu --dir "$dir" >"$tmp/out" 2>"$tmp/err" &
job=$!
for _ in $(seq 600); do
  (($(blobs_fetched | wc -l) >= 6)) && break
  kill -0 "$job" 2>/dev/null || break
  sleep 0.02
done
# The setup program's process is the job's descendant (wine-run, then wine).
victims=$(pgrep -P "$job")
for p in $victims; do victims+=" $(pgrep -P "$p")"; done
kill -KILL $victims 2>/dev/null
wait "$job" 2>/dev/null
settle_log
first=$(blobs_fetched | sort -u)
(($(wc -l <<<"$first") < total)) || fail "the run ended before it could be killed"
part=$(cdrive "$dir")/update/staged/files/$pack.part
check "no partial pack after the kill" test -f "$part"

mark_log
setup --silent --no-desktop --no-start-menu --dir "$dir"
[[ $rc -eq 0 ]] || fail "run after the kill: exit $rc: $out $err"
same_files "$tmp/game" "$(cdrive "$dir")" || fail "files differ after the re-run: $(cat "$tmp/diff")"
settle_log
# nginx may log the killed run's last requests only now, and a chunk that run
# fetched but had not yet written is fetched again. The re-run's connections
# all open after its first request (the query), so earlier ones were the
# killed run's.
rerun_lines=$(tail -n +$((log_mark + 1)) "$access_log")
first_conn=$(awk '$4 !~ /^\/blobs\// {print $1; exit}' <<<"$rerun_lines")
[[ -n $first_conn ]] || fail "the re-run asked nothing before its blobs"
second=$(awk -v c="$first_conn" '$1 >= c && $4 ~ /^\/blobs\// {sub("/blobs/", "", $4); print $4}' <<<"$rerun_lines" | sort)
first=$(sort -u <(echo "$first") <(awk -v c="$first_conn" '$1 < c && $4 ~ /^\/blobs\// {sub("/blobs/", "", $4); print $4}' <<<"$rerun_lines") | grep .)
[[ $(sort -u <<<"$second" | wc -l) -eq $(wc -l <<<"$second") ]] || fail "the re-run fetched a blob twice"
(($(wc -l <<<"$second") < total)) || fail "the re-run fetched all $total chunks again"
# Together the two runs fetched every new chunk.
[[ $(sort -u <(echo "$first") <(echo "$second") | grep -c .) -eq $total ]] ||
  fail "the two runs together did not fetch exactly the new chunks"
echo "ok ($(wc -l <<<"$first") chunks before the kill, $(wc -l <<<"$second") after, of $total)"
