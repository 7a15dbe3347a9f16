# Shared by the scripts: configure and build one build tree.
# usage: configure_tree DIR [cmake options...]; build_tree DIR [cmake options...]
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)

# The options of build/, which scripts/test and scripts/run share. Line tables are enough for the
# backtraces of a failing test, and compile much faster than full debug information; code
# generation is that of RelWithDebInfo. A test binary of several files compiles them as one unit.
main_tree_options=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
  -DVELQUIN_UNITY_TESTS=ON -DVELQUIN_UNITY_BUILD=ON)

# The sanitizer trees' tests: their own code at -O0 (it compiles in about half the time there; the
# code under test keeps the tree's -O1), several files of one binary as one unit.
sanitizer_test_options=(-DVELQUIN_TEST_COMPILE_OPTIONS=-O0 -DVELQUIN_UNITY_TESTS=ON -DVELQUIN_UNITY_BUILD=ON)

configure_tree() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# Each step stops at a failure even where the caller tests the outcome (and set -e does not hold).
build_tree() {
  configure_tree "$@" || return
  cmake --build "$1" -j "$jobs"
}
