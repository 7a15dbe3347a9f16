#!/usr/bin/env bash
# usage: setup_test.sh SOURCE_DIR WORK_DIR
# scripts/setup in a scratch checkout, against the real package database but with stand-ins for
# apt-get, npm and localedef: it installs only what is missing, does nothing when all is there, and
# when a registry cannot be reached it says what failed and what to do.
set -uo pipefail
source_dir=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"

# The stand-ins log their calls; FAIL names the step that fails as it does without a network.
cat >"$work/bin/apt-get" <<'EOF'
#!/usr/bin/env bash
echo "apt-get $*" >>"$WORK/calls"
case "$1:$FAIL" in
  update:update) echo "E: Failed to fetch http://deb.debian.org/debian/dists/bookworm/InRelease  Temporary failure resolving 'deb.debian.org'" >&2; exit 100 ;;
  install:install) echo "E: Unable to locate package $*" >&2; exit 100 ;;
esac
EOF
cat >"$work/bin/npm" <<'EOF'
#!/usr/bin/env bash
echo "npm $*" >>"$WORK/calls"
case "$*" in
  "config get registry") echo "https://registry.npmjs.org/"; exit 0 ;;
esac
# npm says nothing when told to be silent.
case " $* " in *" --silent "*) exit 1 ;; esac
echo "npm error code ENOTFOUND" >&2
echo "npm error network request to https://registry.npmjs.org/com.github.asus4.onnxruntime failed" >&2
exit 1
EOF
printf '#!/bin/sh\nexit 1\n' >"$work/bin/localedef"
printf '#!/bin/sh\nexec "$@"\n' >"$work/bin/sudo"
chmod +x "$work/bin"/*

failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  echo "--- stdout"; cat "$work/out"; echo "--- stderr"; cat "$work/err"; echo "--- calls"; cat "$work/calls" 2>/dev/null
  failures=$((failures + 1))
}
expect_in() {  # FILE TEXT
  grep -qF -- "$2" "$work/$1" || fail "$1 does not say: $2"
}

# What npm fetched into the build tree: ONNX Runtime, and the icon font unless only ONNX Runtime is
# there ("ort").
fetched() {  # CHECKOUT yes|ort
  mkdir -p "$1/build/third_party/onnxruntime/lib" "$1/build/third_party/onnxruntime/include"
  touch "$1/build/third_party/onnxruntime/lib/libonnxruntime.so.1" \
    "$1/build/third_party/onnxruntime/include/onnxruntime_c_api.h"
  [ "$2" = yes ] || return 0
  mkdir -p "$1/build/third_party/lucide"
  touch "$1/build/third_party/lucide/lucide.ttf" "$1/build/third_party/lucide/codepoints.json" \
    "$1/build/third_party/lucide/LICENSE"
  grep -o 'lucide-static@[0-9.]*' "$source_dir/scripts/setup" | head -n 1 >"$1/build/third_party/lucide/package"
}

# name | packages listed | FAIL | npm packages present (yes, ort, no) | exit code | what stdout, stderr and the calls hold
cases=(
  "nothing missing|binutils|-|yes|0|"
  "a package missing|binutils velquin-absent-package|-|yes|0|out:setup: installing velquin-absent-package;calls:apt-get install -y -qq --no-install-recommends velquin-absent-package"
  "no package lists|binutils velquin-absent-package|update|yes|1|err:setup: apt-get update failed: Debian's package lists could not be fetched;err:Debian's package registry and the npm registry;err:run scripts/setup again"
  "install fails|velquin-absent-package|install|yes|1|err:setup: apt-get could not install velquin-absent-package;err:run scripts/setup again"
  "no npm registry|binutils|-|no|1|err:setup: npm could not fetch ONNX Runtime (com.github.asus4.onnxruntime@0.4.9) from https://registry.npmjs.org/;err:npm error code ENOTFOUND;err:run scripts/setup again"
  "no npm registry for the icon font|binutils|-|ort|1|out:setup: fetching the Lucide icon font;err:setup: npm could not fetch Lucide icon font (lucide-static@;err:run scripts/setup again"
)
for row in "${cases[@]}"; do
  IFS='|' read -r case_name packages failing ort code expected <<<"$row"
  checkout="$work/checkout"
  rm -rf "$checkout" "$work/calls"
  mkdir -p "$checkout/scripts/packages.d"
  cp "$source_dir/scripts/setup" "$checkout/scripts/"
  echo "$packages" >"$checkout/scripts/packages.d/test.txt"
  [ "$ort" = no ] || fetched "$checkout" "$ort"
  WORK=$work FAIL=$failing PATH="$work/bin:$PATH" "$checkout/scripts/setup" >"$work/out" 2>"$work/err"
  got=$?
  [ "$got" = "$code" ] || fail "exit code $got, not $code"
  if [ -z "$expected" ]; then
    [ ! -s "$work/calls" ] || fail "apt-get or npm was called"
  fi
  IFS=';' read -ra wants <<<"$expected"
  for want in "${wants[@]}"; do
    expect_in "${want%%:*}" "${want#*:}"
  done
done
# After a check that passed, nothing is queried again until a list changes; then the new package is
# installed.
case_name="a list changed after a passing check"
checkout="$work/checkout"
rm -rf "$checkout" "$work/calls"
mkdir -p "$checkout/scripts/packages.d"
cp "$source_dir/scripts/setup" "$checkout/scripts/"
fetched "$checkout" yes
echo binutils >"$checkout/scripts/packages.d/test.txt"
for step in first again; do
  WORK=$work FAIL=- PATH="$work/bin:$PATH" "$checkout/scripts/setup" >"$work/out" 2>"$work/err" || fail "$step run failed"
done
[ ! -s "$work/calls" ] || fail "apt-get or npm was called"
echo velquin-absent-package >>"$checkout/scripts/packages.d/test.txt"
WORK=$work FAIL=- PATH="$work/bin:$PATH" "$checkout/scripts/setup" >"$work/out" 2>"$work/err" || fail "run after the change failed"
expect_in out "setup: installing velquin-absent-package"

exit $((failures > 0))
