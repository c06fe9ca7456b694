# Sourced by the guest scripts (guest_*.sh) of the real-kernel tests (busybox sh in the guest of scripts/vm,
# started with --no-node: each script starts and stops devcfg-node itself). A script prints
# each failed check and ends with "all checks passed" when there was none; everything else it
# runs is captured.
. /opt/devcfg/vm-guest.sh
node_log=/tmp/node.log
cd /tmp

# The library's log lines that log_line reads: the copy scripts/vm puts in the guest.
log_lines_h=/opt/devcfg/lines/log_lines.h
. /opt/devcfg/doubles/checks.sh

# run CMD...: runs the program CMD; sets rc, out (stdout), err (stderr, each liblog line reduced
# to its priority letter and message) and errors (the library's error lines of err). A program
# still running after 60 s hangs: it gets TERM, then KILL (rc 143 or 137).
run() {
  timeout -k 5 60 "$@" >/tmp/.out 2>/tmp/.err
  rc=$?
  out=$(cat /tmp/.out)
  err=$(short_log_lines /tmp/.err)
  errors=$(echo "$err" | grep '^E ')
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

# slots FILE: one line "SLOT HEX" for each slot of an area file that is not 64 zero bytes.
slots() {
  local slot content
  for slot in $(seq 0 31); do
    content=$(slot_hex "$1" $slot)
    [ "$content" = "$zero_slot" ] || echo "$slot $content"
  done
}

finish() {
  [ "$node_pid" = "" ] || stop_node
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed; devcfg-node said:"
    cat "$node_log"
    exit 1
  fi
  echo "all checks passed"
}
