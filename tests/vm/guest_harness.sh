# Sourced by the guest scripts of the real-kernel tests (busybox sh in the guest of scripts/vm,
# started with --no-node: each script starts and stops devcfg-node itself). A script prints
# each failed check and ends with "all checks passed" when there was none; everything else it
# runs is captured.
. /opt/devcfg/vm-guest.sh
cd /tmp
failures=0

fail() {
  echo "FAIL: $1"
  failures=$((failures + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    printf -- '--- expected:\n%s\n--- actual:\n%s\n' "$2" "$3"
  fi
}

# run CMD...: runs CMD; sets rc, out (stdout) and err (stderr, each liblog line reduced to its
# priority letter and message).
run() {
  "$@" >/tmp/.out 2>/tmp/.err
  rc=$?
  out=$(cat /tmp/.out)
  err=$(sed -E -e 's/^devcfg_lib ([A-Z]) [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ /\1 /' /tmp/.err)
}

# expect_run WHAT RC STDOUT STDERR: compares the results of the last run.
expect_run() {
  expect "$1: exit status" "$2" "$rc"
  expect "$1: stdout" "$3" "$out"
  expect "$1: stderr" "$4" "$err"
}

# hex FILE [OD OPTIONS]: bytes of a file in hexadecimal, for comparisons.
hex() {
  local file=$1
  shift
  od -An -v -tx1 "$@" "$file" | tr -d ' \n'
}

# slot_hex FILE SLOT: the 64 bytes of a slot of an area file.
slot_hex() { hex "$1" -j $(($2 * 64)) -N 64; }

# block_hex NAME VALUE...: the block the codec builds.
block_hex() {
  vm_slots block "$@" >/tmp/.block
  hex /tmp/.block
}

zero_slot=$(printf '%0128d' 0)

# area_hex SLOT=HEX...: the area of 32 slots in hexadecimal, the slots named holding HEX and
# the others zero.
area_hex() {
  local slot text="" assignment
  for slot in $(seq 0 31); do
    local content=$zero_slot
    for assignment in "$@"; do
      [ "${assignment%%=*}" != "$slot" ] || content=${assignment#*=}
    done
    text=$text$content
  done
  echo "$text"
}

finish() {
  [ "$node_pid" = "" ] || stop_node
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "all checks passed"
}
