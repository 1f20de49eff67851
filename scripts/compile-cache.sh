# Sourced by the scripts that build: compiles through ccache when it is there
# (scripts/install-deps installs it), with its cache in build-cache/ of this
# tree unless CCACHE_DIR names another, so a fresh clone starts with an empty
# one of its own. Paths are taken relative to the tree, and the build folder
# is left out of what is compared, so the build folders side by side in the
# tree (build/, build-package/, ...) share what they compile alike. Only a
# build folder made afresh takes the launcher.
if command -v ccache >/dev/null 2>&1; then
  compile_cache_tree=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
  export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-ccache}
  export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-ccache}
  export CCACHE_DIR=${CCACHE_DIR:-$compile_cache_tree/build-cache}
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$compile_cache_tree}
  # The debugging information names the folder it was compiled in; all of
  # them sit side by side at the top of the tree, so the sources' relative
  # paths hold from any of them.
  export CCACHE_NOHASHDIR=1
fi
