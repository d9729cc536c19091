# Shared by the scripts: where the cached libraries live. The folder is named
# after the recipe's hash (scripts/deps-recipe.sh), which CMake computes the same way.
qx_deps_dir() {
  local root=${XDG_CACHE_HOME:-$HOME/.cache}/quorvex-deps
  local hash
  hash=$(sha256sum "$(dirname "${BASH_SOURCE[0]}")/deps-recipe.sh" | cut -c1-16)
  printf '%s/%s\n' "$root" "$hash"
}

# The library cache lives under HOME; a bare environment may not set it.
if [[ -z ${HOME:-} ]]; then
  HOME=$(getent passwd "$(id -u)" | cut -d: -f6)
  export HOME
fi
