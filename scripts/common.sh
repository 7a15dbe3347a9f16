# Shared by the scripts: configure and build one build tree.
# usage: configure_tree DIR [cmake options...]; build_tree DIR [cmake options...]
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# The options of build/, which scripts/test and scripts/run share. Line tables are enough for the
# backtraces of a failing test, and compile much faster than full debug information; code
# generation is that of RelWithDebInfo.
main_tree_options=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG")

configure_tree() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

build_tree() {
  configure_tree "$@"
  cmake --build "$1" -j "$jobs"
}
