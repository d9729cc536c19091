#!/usr/bin/env bash
# A key rotation drill: the real setup program under Wine, with a root key,
# against a site nginx serves. 1.0.0 signed by k1 installs; the list moves on
# (k2 in, k1 revoked) and 1.0.1 signed by k2 updates it; then a release
# signed by k1, one by a key the list does not name, and an older list
# served again are each refused with a clear message, and nothing changes.
#   key_rotation_test.sh PREFIX_DIR SETUP_EXE RELEASE_EXE SLEEPER_EXE
build=$1 setup_exe=$2 release_exe=$3 sleeper_exe=$4
mkdir -p "$build"
source "$(dirname "$0")/e2e_lib.sh"
"$run" "$build" --start || fail "no Wine prefix"
own_wineserver=1

release() { # <args...> -> quorvex-release under Wine; leaves rout
  "$run" "$build" "$release_exe" "$@" >"$tmp/release.out" 2>&1
  local code=$?
  rout=$(cat "$tmp/release.out")
  return $code
}
new_key() { # <name> [--root] -> $tmp/<name>.key, prints the public half
  release keygen --out "$(winpath "$tmp/$1.key")" ${2:-} || fail "keygen $1: $rout"
  grep -oE '[0-9a-f]{64}' <<<"$rout" | head -n1
}
keylist() { # <site> <root name> <change...>
  local where=$1 root=$2
  shift 2
  release keylist --root "$(winpath "$tmp/$root.key")" --site "$(winpath "$where")" "$@" || fail "keylist: $rout"
}
publish_by() { # <site> <key name> <game dir> <version>
  release publish --key "$(winpath "$tmp/$2.key")" --from "$(winpath "$3")" --site "$(winpath "$1")" \
    --version "$4" --base-url "$base_url" --level 3 || fail "publish $4 by $2: $rout"
}
answer_file() { echo "$1/updates/windows/stable.json"; }
# Serves another site's release (its answer, manifest and blobs) from the site.
serve_from() { # <other site>
  cp -r "$1/releases/." "$site/releases/"
  cp -n "$1"/blobs/* "$site/blobs/"
  cp "$(answer_file "$1")" "$(answer_file "$site").tmp" && mv "$(answer_file "$site").tmp" "$(answer_file "$site")"
}
# Every file of the installation and its update folder, with its hash.
snapshot() { (cd "$linux_dir" && find . -type f -print0 | sort -z | xargs -0 sha256sum); }

root_hex=$(new_key root --root)
other_root_hex=$(new_key other-root --root)
k1_hex=$(new_key k1)
k2_hex=$(new_key k2)
k3_hex=$(new_key k3)
[[ -n $root_hex && -n $k1_hex && -n $k2_hex && -n $k3_hex && -n $other_root_hex ]] || fail "no public keys"
pubkey=$k1_hex  # publish() of the library exports it; this test signs through the key list only

start_server
make_game "$tmp/game1" 2 11
cp -r "$tmp/game1" "$tmp/game2"
printf 'new in 1.0.1\n' >"$tmp/game2/added.txt"
cp -r "$tmp/game2" "$tmp/game3"
printf 'new in 1.0.2\n' >"$tmp/game3/added.txt"

keylist "$site" root --add k1 --public "$k1_hex" --expires 2099-01-01
cp "$site/keys/keylist.toml" "$tmp/keylist-v1.toml"
publish_by "$site" k1 "$tmp/game1" 1.0.0
kill -USR1 "$server_pid"  # the first publish brings the query route
for _ in $(seq 50); do
  curl -s --cacert "$ca_file" "$base_url/v1/updates?target=windows&channel=stable&version=0.0.0&compat=0" |
    grep -q '"1.0.0"' && break
  sleep 0.1
done
# What a thief with k1 would serve later, signed while k1 was still good.
cp -r "$site" "$tmp/site-k1"
publish_by "$tmp/site-k1" k1 "$tmp/game3" 1.0.2

export QX_ROOT_KEY=$root_hex
unset QX_UPDATE_KEY
dir='C:\qx-e2e-keys\Quorvex'
linux_dir=$(cdrive "$dir")
rm -rf "$(cdrive 'C:\qx-e2e-keys')"

echo "== 1.0.0 signed by k1"
setup --silent --no-desktop --no-start-menu --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.0 into $dir"$'\n'"Quorvex 1.0.0 was installed in $dir" ""
same_files "$tmp/game1" "$linux_dir" || fail "1.0.0 not in place: $(cat "$tmp/diff")"
cmp -s "$linux_dir/update/keylist.toml" "$tmp/keylist-v1.toml" || fail "the accepted key list is not stored"
grep -q '^[0-9a-f]\{128\} k1$' "$linux_dir/update/installed.sig" || fail "the record does not name k1"

echo "== rotation: k2 in, k1 revoked; 1.0.1 signed by k2"
keylist "$site" root --add k2 --public "$k2_hex" --expires 2099-01-01 --revoke k1
cp "$site/keys/keylist.toml" "$tmp/keylist-v2.toml"
# The tool itself refuses to sign with the revoked key.
release publish --key "$(winpath "$tmp/k1.key")" --from "$(winpath "$tmp/game3")" --site "$(winpath "$site")" \
  --version 1.0.2 --base-url "$base_url" && fail "publish signed with a revoked key"
publish_by "$site" k2 "$tmp/game2" 1.0.1
cp "$(answer_file "$site")" "$tmp/answer-1.0.1.json"
release verify --site "$(winpath "$site")" --root-hex "$root_hex" || fail "verify after rotation: $rout"
setup --silent --no-desktop --no-start-menu --dir "$dir"
expect_run 0 "Installing Quorvex 1.0.1 into $dir"$'\n'"Quorvex 1.0.1 was installed in $dir" ""
same_files "$tmp/game2" "$linux_dir" || fail "1.0.1 not in place: $(cat "$tmp/diff")"
cmp -s "$linux_dir/update/keylist.toml" "$tmp/keylist-v2.toml" || fail "the new key list is not stored"

# A site with its own list (another root) naming k3, to borrow a release from.
mkdir -p "$tmp/site-k3"
cp -r "$site/releases" "$site/blobs" "$tmp/site-k3/"
keylist "$tmp/site-k3" other-root --add k3 --public "$k3_hex" --expires 2099-01-01
publish_by "$tmp/site-k3" k3 "$tmp/game3" 1.0.2

before=$(snapshot)
refused() { # <what> <message>
  setup --silent --no-desktop --no-start-menu --dir "$dir"
  [[ $rc -ne 0 && $err == *"$2"* ]] || fail "$1: expected a refusal with [$2]; got exit $rc [$out] [$err]"
  [[ $(snapshot) == "$before" ]] || fail "$1: the installation changed"
  grep -q '^version = "1.0.1"' "$linux_dir/update/installed.toml" || fail "$1: the record moved"
  echo "refused: $err"
}

echo "== a release signed by the revoked k1"
serve_from "$tmp/site-k1"
refused "revoked key" "the manifest is signed by the key k1, which the key list revokes"

echo "== a release signed by a key the list does not name"
serve_from "$tmp/site-k3"
refused "unlisted key" "the manifest is signed by a key the key list does not name: k3"

echo "== the older key list served again, with the release it allowed"
serve_from "$tmp/site-k1"
cp "$tmp/keylist-v1.toml" "$site/keys/keylist.toml"
refused "older key list" "the key list is older than one already seen (version 1, seen 2)"

echo "== the real site again: nothing to refuse"
cp "$tmp/keylist-v2.toml" "$site/keys/keylist.toml"
cp "$tmp/answer-1.0.1.json" "$(answer_file "$site")"
setup --silent --no-desktop --no-start-menu --dir "$dir" --repair
[[ $rc -eq 0 ]] || fail "repair on the real site: exit $rc [$out] [$err]"
same_files "$tmp/game2" "$linux_dir" || fail "1.0.1 not in place after repair: $(cat "$tmp/diff")"
echo "PASS"
