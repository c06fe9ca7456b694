# Sourced by the tests of the devcfg tool and the simulated control node. CTest passes the
# paths of the built programs in DEVCFG, SIM and PROBE, and the cross build's emulator
# (qemu-arm) in EMULATOR, empty on a host build. Each test runs in a fresh directory.
set -euo pipefail

source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib/with_sim.sh"
# An ASan build of the preload library comes before the ASan runtime in the library list.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
unset DEVCFG_SIM_AREA DEVCFG_SIM_FAULTS
# The fixtures' folders and files have the modes that umask 022 gives, whatever the umask the
# suite was started with; a case about the umask sets its own around the command it runs.
umask 022

work=$(mktemp -d)
scratch=$(mktemp -d) # the harness's own files, outside the test's folder
trap 'rm -rf "$work" "$scratch"' EXIT
cd "$work"

devcfg() { with_sim "$DEVCFG" "$@"; }
probe() { with_sim "$PROBE" "$@"; }

# run CMD...: runs CMD; sets rc, out (stdout) and err (stderr, each liblog line reduced to
# its priority letter and message; a blank line stays, so that a test sees it).
run() {
  run_with_stdout "$scratch/out" "$@"
  out=$(cat "$scratch/out")
}

# run_with_stdout FILE CMD...: as run, with standard output going to FILE (out is not set).
run_with_stdout() {
  local stdout=$1
  shift
  set +e
  "$@" >"$stdout" 2>"$scratch/err"
  rc=$?
  set -e
  err=$(short_log_lines "$scratch/err")
}

log_lines_h=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/src/platform/lines/log_lines.h
source "$(dirname "${BASH_SOURCE[0]}")/checks.sh"

# opens_traced FILE CMD...: runs CMD under strace, its opens (with their flags and the
# descriptors they gave) in FILE, and returns its exit status. LeakSanitizer cannot run under
# ptrace: an ASan build runs without it here.
opens_traced() {
  local file=$1
  shift
  ASAN_OPTIONS="$ASAN_OPTIONS:detect_leaks=0" strace -f -qq -e trace=openat -o "$file" "$@"
}

# expect_same_file WHAT A B
expect_same_file() {
  cmp -s "$2" "$3" || fail "$1: $3 differs from $2"
}

zeros() { head -c "$1" /dev/zero; }

# without_sim PROG ARGS...: runs a program as on a machine without the control node (through
# the emulator on a cross build).
emulator=()
read -ra emulator <<<"${EMULATOR:-}"
without_sim() { "${emulator[@]}" "$@"; }

# sim_job PROG ARGS...: starts PROG with the simulator preloaded (SIM, through the emulator on a
# cross build) as a background job, $! its pid, with SIGINT at its default action (a shell
# starts a background job with SIGINT ignored): for the tests of a run stopped by a signal.
sim_job() {
  if [ ${#emulator[@]} -gt 0 ]; then
    env --default-signal=INT "${emulator[@]}" -E "LD_PRELOAD=$SIM" "$@" &
  else
    env --default-signal=INT "LD_PRELOAD=$SIM" "$@" &
  fi
}

# stopped_by SIGNAL PID WHAT: sends SIGNAL (INT, TERM...) to the job PID, waits for it and
# expects the status of a process that the signal ended.
stopped_by() {
  kill -"$1" "$2"
  set +e
  wait "$2"
  rc=$?
  set -e
  expect "$3: exit status" $((128 + $(kill -l "$1"))) "$rc"
}

# succeeds STDOUT ARGS...: devcfg ARGS exits 0, prints exactly STDOUT and nothing on stderr.
succeeds() {
  local want_out=$1
  shift
  run devcfg "$@"
  expect_run "devcfg $*" 0 "$want_out" ""
}

# refused RC STDERR ARGS...: devcfg ARGS exits with RC, prints nothing on stdout and exactly
# STDERR on stderr, and leaves the folder as it was: the same files (none created, no
# temporary file left), the area file unchanged.
refused() {
  local want_rc=$1 want_err=$2
  shift 2
  local files_before
  files_before=$(ls -A)
  [ -e devcfg-area.bin ] && cp devcfg-area.bin "$scratch/area-before"
  run devcfg "$@"
  expect_run "devcfg $*" "$want_rc" "" "$want_err"
  expect "devcfg $*: files in the folder" "$files_before" "$(ls -A)"
  [ ! -e devcfg-area.bin ] || expect_same_file "devcfg $*" "$scratch/area-before" devcfg-area.bin
}

# set_byte FILE OFFSET HEX: sets one byte of FILE.
set_byte() { printf "\\x$3" | dd of="$1" bs=1 seek="$2" conv=notrunc status=none; }

# fix_crc FILE SLOT: stores in byte 63 of the slot the CRC-8/MAXIM-DOW of its bytes 0 to 62, so
# that a block patched for a test passes the checksum again.
fix_crc() {
  local file=$1 slot=$2 crc=0 byte bit
  for byte in $(od -An -v -tu1 -j $((slot * 64)) -N 63 "$file"); do
    crc=$((crc ^ byte))
    for bit in 1 2 3 4 5 6 7 8; do
      if ((crc & 1)); then crc=$(((crc >> 1) ^ 0x8C)); else crc=$((crc >> 1)); fi
    done
  done
  set_byte "$file" $((slot * 64 + 63)) "$(printf %02x $crc)"
}

# slot_hex FILE SLOT: the 64 bytes of a slot in hexadecimal, for comparisons.
slot_hex() { od -An -v -tx1 -j $(($2 * 64)) -N 64 "$1" | tr -d ' \n'; }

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
