# Sourced by the tests of the devcfg tool and the simulated control node. CTest passes the
# paths of the built programs in DEVCFG, SIM and PROBE, and the cross build's emulator
# (qemu-arm) in EMULATOR, empty on a host build. Each test runs in a fresh directory.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/with_sim.sh"
# An ASan build of the preload library comes before the ASan runtime in the library list.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
unset DEVCFG_SIM_AREA DEVCFG_SIM_FAULTS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0

devcfg() { with_sim "$DEVCFG" "$@"; }
probe() { with_sim "$PROBE" "$@"; }

# run CMD...: runs CMD; sets rc, out (stdout) and err (stderr, each liblog line reduced to
# its priority letter and message, and the blank lines that messages ending in a newline
# leave behind dropped).
run() {
  set +e
  "$@" >"$work/.out" 2>"$work/.err"
  rc=$?
  set -e
  out=$(cat "$work/.out")
  err=$(sed -E -e 's/^devcfg_lib ([A-Z]) [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ /\1 /' -e '/^$/d' "$work/.err")
}

fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$((failures + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    printf -- '--- expected:\n%s\n--- actual:\n%s\n' "$2" "$3"
  fi
}

# expect_run WHAT RC STDOUT STDERR: compares the results of the last run.
expect_run() {
  expect "$1: exit status" "$2" "$rc"
  expect "$1: stdout" "$3" "$out"
  expect "$1: stderr" "$4" "$err"
}

# expect_same_file WHAT A B
expect_same_file() {
  cmp -s "$2" "$3" || fail "$1: $3 differs from $2"
}

zeros() { head -c "$1" /dev/zero; }

finish() {
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}

# sim_under CMD... -- PROG ARGS...: with_sim PROG ARGS... started through CMD, a program that
# runs another (timeout, setpriv) and so cannot call the shell function itself.
sim_under() {
  local -a cmd=()
  while [ "$1" != -- ]; do
    cmd+=("$1")
    shift
  done
  shift
  "${cmd[@]}" bash -c "$(declare -f with_sim)"'; with_sim "$@"' with_sim "$@"
}

# folder: every name below the current directory but the harness's own (.out, .err) with its
# type, mode, size and link target, then a checksum of each regular file: what a refused
# request must leave exactly as it was.
folder() {
  find . -mindepth 1 ! -name '.*' -printf '%p %y %m %s %l\n' | sort
  find . -type f ! -name '.*' -exec cksum {} + | sort -k 3
}
