#!/usr/bin/env bash
# DEVCFG_SIM_FAULTS: each kind of fault fails the request it names, counted per process from
# 1, and nothing else; a malformed value ends the process at start-up.
source "$(dirname "$0")/../doubles/harness.sh"

open_failed="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
refused="the driver failed the request"
read_failed="devcfg: reading slot 0 failed (result -1): $refused"
write_failed="devcfg: writing slot 0 failed (result -1)"

devcfg -q write 0 old 1
cp devcfg-area.bin old.bin

# faulted FAULTS "ARGS" RC SLOT0 [STDERR]: with DEVCFG_SIM_FAULTS=FAULTS, devcfg -q ARGS exits
# with RC and prints exactly STDERR; afterwards slot 0 reads SLOT0 (1 as before, 2 as written).
faulted() {
  local faults=$1 args=$2 want_rc=$3 want_slot=$4 want_err=${5:-}
  cp old.bin devcfg-area.bin
  DEVCFG_SIM_FAULTS=$faults run devcfg -q $args
  expect "$args with faults $faults: exit status" "$want_rc" "$rc"
  expect "$args with faults $faults: stderr" "$want_err" "$err"
  run devcfg -q read 0
  expect "slot 0 after $args with faults $faults" "$want_slot" "$out"
}
# The library's lines of a failed open, of a failed request, and the caller's line after them.
open_lines="E $(log_line OPEN_FAILED)"
request_lines="E $(log_line REQUEST_FAILED)"
read_line="E $(log_line FETCH_FAILED -1)"
write_line="E $(log_line SEND_FAILED -1)"

faulted 2:open "read 0" 1 1 "devcfg_sim: request 2: injected open failure
$open_lines
$read_line
devcfg: reading slot 0 failed (result -1): $open_failed"
faulted 2:ioctl "read 0" 1 1 "devcfg_sim: request 2: injected ioctl failure
$request_lines
$read_line
$read_failed"
faulted 2:status "read 0" 1 1 "devcfg_sim: request 2: injected failure status -5
$request_lines
$read_line
$read_failed"
faulted 3:open "read 0" 0 1
faulted 2:open "write 0 new 2" 1 1 "devcfg_sim: request 2: injected open failure
$open_lines
$read_line
$write_failed: fetching the area: $open_failed"
faulted 6:open,3:ioctl "write 0 new 2" 1 1 "devcfg_sim: request 3: injected ioctl failure
$request_lines
$write_line
$write_failed: sending the area: $refused; fetched again, the slot does not hold the new block (it holds: ok \"old\" 1)"
faulted 3:status "write 0 new 2" 1 1 "devcfg_sim: request 3: injected failure status -5
$request_lines
$write_line
$write_failed: sending the area: $refused; fetched again, the slot does not hold the new block (it holds: ok \"old\" 1)"
faulted 4:ioctl "write 0 new 2" 1 2 "devcfg_sim: request 4: injected ioctl failure
$request_lines
$read_line
$write_failed: fetching the area again (the area was sent): $refused"
faulted 5:status "write 0 new 2" 1 2 "devcfg_sim: request 5: injected failure status -5
$request_lines
devcfg: writing slot 0: written, but fetching the area again to verify failed: the driver failed the request with status -5"
# A lost write: the driver reports the area stored but keeps the old one; only the fetch that
# verifies the write tells.
faulted 3:drop "write 0 new 2" 1 1 "devcfg_sim: request 3: injected lost write (reported as stored)
devcfg: writing slot 0: written, but the slot does not hold the new block (it holds: ok \"old\" 1)"
faulted 2:drop "read 0" 0 1
# A lost answer: the driver stores the area but answers the send with a failure status; only
# the fetch after the failed send tells.
faulted 3:noack "write 0 new 2" 1 2 "devcfg_sim: request 3: area stored, injected failure status -5
$request_lines
$write_line
$write_failed: sending the area: $refused; fetched again, the slot holds the new block all the same"
faulted 2:noack "read 0" 0 1

# A malformed plan: one line, exit status 2, and no request made (no area file created).
rm devcfg-area.bin*
expected_form="(expected a comma-separated list like 2:open,3:ioctl,4:status)"
# malformed FAULTS WHY: the plan FAULTS is refused at start-up for WHY, exit status 2.
malformed() {
  DEVCFG_SIM_FAULTS=$1 run devcfg -q read 0
  expect_run "faults '$1'" 2 "" "devcfg_sim: DEVCFG_SIM_FAULTS=\"$1\" refused: $2 $expected_form"
}
malformed x '"x" is not N:KIND'
malformed 2 '"2" is not N:KIND'
malformed 0:open '"0:open": N must be a request number from 1'
malformed :open '":open": N must be a request number from 1'
malformed -1:open '"-1:open": N must be a request number from 1'
malformed 1x:open '"1x:open": N must be a request number from 1'
malformed 2:opn '"2:opn": KIND must be open, ioctl, status, drop or noack'
malformed 2:OPEN '"2:OPEN": KIND must be open, ioctl, status, drop or noack'
malformed 2:open, '"" is not N:KIND'
malformed 2:open,2:ioctl 'request 2 is given twice'
# Bytes outside printable ASCII of a value it echoes are shown as \xHH: no ESC reaches the
# terminal, from DEVCFG_SIM_FAULTS or DEVCFG_SIM_AREA.
DEVCFG_SIM_FAULTS=$'2:\e[31mopen' run devcfg -q read 0
expect_run "an ESC in DEVCFG_SIM_FAULTS" 2 "" "devcfg_sim: DEVCFG_SIM_FAULTS=\"2:\\x1B[31mopen\" refused: \"2:\\x1B[31mopen\": KIND must be open, ioctl, status, drop or noack $expected_form"
DEVCFG_SIM_AREA=$'missing/\e[2Jarea' run devcfg -q read 0
expect "an ESC in DEVCFG_SIM_AREA" 'devcfg_sim: cannot create node file missing/\x1B[2Jarea.node: No such file or directory' "$(head -n 1 <<<"$err")"
# A long value is echoed cut: one line of 1023 bytes after the prefix.
DEVCFG_SIM_FAULTS=$(printf 'x%.0s' $(seq 3000)) run devcfg -q read 0
expect "a 3000-byte plan: exit status, length of the line" "2|1035" "$rc|${#err}"
[ ! -e devcfg-area.bin ] || fail "a malformed plan still reached the area"

finish
