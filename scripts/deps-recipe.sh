# The libraries built from source; sourced by scripts/bootstrap. This file's
# hash names the cache folder (scripts/lib.sh, cmake/deps.cmake), so any change
# here builds everything anew while package-list changes do not.
deps=$(qx_deps_dir)
if [[ -f "$deps/done" ]]; then
  say "libraries cached in $deps"
  exit 0
fi
say "building libraries into $deps"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$deps"

# Sources come from Debian trixie through a private apt state folder, so the
# machine's own apt configuration stays untouched. The archive address is the
# one this machine already uses.
archive=$(sed -n 's/^URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -n1 || true)
[[ -n "$archive" ]] || archive=$(awk '$1=="deb" && $0 !~ /security/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null || true)
[[ -n "$archive" ]] || { echo "bootstrap: no Debian archive address in the apt sources" >&2; exit 1; }
apt_state="$work/apt"
mkdir -p "$apt_state/parts" "$apt_state/state/lists/partial" "$apt_state/cache/archives/partial"
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $archive trixie main" > "$apt_state/parts/trixie.list"
apt_opts=(-o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$apt_state/parts"
          -o Dir::State="$apt_state/state" -o Dir::Cache="$apt_state/cache" -o Debug::NoLocking=1 -o APT::Sandbox::User=root)
say "reading trixie source lists"
apt-get "${apt_opts[@]}" -qq update
src="$work/src"
mkdir -p "$src"
(cd "$src" && apt-get "${apt_opts[@]}" -qq source --download-only mbedtls libzstd libsodium >/dev/null)
for dsc in "$src"/*.dsc; do
  (cd "$src" && dpkg-source --no-check -x "$(basename "$dsc")" >/dev/null 2>&1)
done
mbed_src=$(ls -d "$src"/mbedtls-3.*/ | head -n1)
zstd_src=$(ls -d "$src"/libzstd-*/ | head -n1)
sodium_src=$(ls -d "$src"/libsodium-*/ | head -n1)
gtest_src=/usr/src/googletest

cross=x86_64-w64-mingw32
jobs=$(nproc)
native="$deps/native"
mingw="$deps/mingw"

# Mbed TLS: threading on, library only, static, once per platform.
sed -i -e 's|^//#define MBEDTLS_THREADING_C|#define MBEDTLS_THREADING_C|' \
       -e 's|^//#define MBEDTLS_THREADING_PTHREAD|#define MBEDTLS_THREADING_PTHREAD|' \
       "$mbed_src/include/mbedtls/mbedtls_config.h"
grep -q '^#define MBEDTLS_THREADING_PTHREAD' "$mbed_src/include/mbedtls/mbedtls_config.h"
build_mbedtls() { # <prefix> [extra cmake args]
  local prefix=$1; shift
  local b="$work/mbed-$(basename "$prefix")"
  cmake -S "$mbed_src" -B "$b" -G Ninja -DCMAKE_BUILD_TYPE=Release -DENABLE_PROGRAMS=OFF \
    -DENABLE_TESTING=OFF -DUSE_SHARED_MBEDTLS_LIBRARY=OFF -DUSE_STATIC_MBEDTLS_LIBRARY=ON \
    -DCMAKE_POSITION_INDEPENDENT_CODE=ON -DMBEDTLS_FATAL_WARNINGS=OFF \
    -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >/dev/null
  cmake --build "$b" -j "$jobs" >/dev/null
  cmake --install "$b" >/dev/null
}
say "mbedtls (native)"
build_mbedtls "$native"
say "mbedtls (mingw)"
build_mbedtls "$mingw" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$cross-gcc-posix \
  -DCMAKE_CXX_COMPILER=$cross-g++-posix -DCMAKE_RC_COMPILER=$cross-windres

say "zstd (mingw, decompression only)"
make -C "$zstd_src/lib" -j "$jobs" libzstd.a CC=$cross-gcc-posix AR=$cross-ar \
  ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 >/dev/null
mkdir -p "$mingw/lib" "$mingw/include"
cp "$zstd_src/lib/libzstd.a" "$mingw/lib/"
cp "$zstd_src/lib/zstd.h" "$zstd_src/lib/zstd_errors.h" "$mingw/include/"

say "libsodium (mingw, minimal)"
(cd "$sodium_src" && autoreconf -fi >/dev/null 2>&1 &&
 ./configure -q --host=$cross --prefix="$mingw" --disable-shared --enable-static --enable-minimal \
   --disable-ssp CC=$cross-gcc-posix >/dev/null && make -j "$jobs" >/dev/null 2>&1 && make install >/dev/null)

say "googletest (mingw)"
cmake -S "$gtest_src" -B "$work/gtest" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$cross-gcc-posix -DCMAKE_CXX_COMPILER=$cross-g++-posix \
  -DBUILD_SHARED_LIBS=OFF -Dgtest_disable_pthreads=OFF -DCMAKE_INSTALL_PREFIX="$mingw" >/dev/null
cmake --build "$work/gtest" -j "$jobs" >/dev/null
cmake --install "$work/gtest" >/dev/null

touch "$deps/done"
say "done"
