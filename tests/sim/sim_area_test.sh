#!/usr/bin/env bash
# The simulated control node's area file: the zero-filled start, persistence from one process
# to the next, DEVCFG_SIM_AREA, the refusal of a file of the wrong size, requests the driver
# does not accept, and calls on other files passing through.
source "$(dirname "$0")/../doubles/harness.sh"

# A missing area file is created as 2048 zero bytes, in the current directory by default: a
# never-written slot has no valid header.
zeros 2048 >zero.bin
run devcfg -q read 0
expect_run "read of a fresh area" 1 "" "E $(log_line HEADER_ERROR -1)
devcfg: reading slot 0 failed (result -1): the slot is empty"
expect_same_file "fresh area" zero.bin devcfg-area.bin

# What one process writes, the next reads; DEVCFG_SIM_AREA names another file.
mkdir sub
export DEVCFG_SIM_AREA=$work/sub/other.bin
run devcfg -q write 0 first 10 20
expect_run "write slot 0" 0 "" ""
run devcfg -q write 31 last -1
expect_run "write slot 31" 0 "" ""
# reads_back SLOT VALUES: a later process reads VALUES from SLOT.
reads_back() {
  run devcfg -q read "$1"
  expect_run "read slot $1 in a later process" 0 "$2" ""
}
reads_back 0 "10 20"
reads_back 31 -1
expect_same_file "area of the current directory, untouched" zero.bin devcfg-area.bin
[ "$(wc -c <sub/other.bin)" -eq 2048 ] || fail "sub/other.bin is not 2048 bytes"
unset DEVCFG_SIM_AREA

# A file of any other size is refused by reads and writes alike, with one line, and is left
# exactly as it was: no node is made beside it, so devcfg's first open of the node fails.
for size in 0 100 2047 2049 4096; do
  head -c "$size" /dev/urandom >devcfg-area.bin
  cp devcfg-area.bin before.bin
  sim_line="devcfg_sim: area file devcfg-area.bin is $size bytes, not 2048; refusing it (the file is left as it is)"
  run devcfg -q read 2
  expect_run "read of a $size-byte area" 1 "" "$sim_line
devcfg: read: the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
  # The write's first fetch already fails; a raw write request must be refused as well.
  run probe fill 0x55 1
  expect "raw write to a $size-byte area: exit status" 1 "$rc"
  expect "raw write to a $size-byte area: stderr" "$sim_line
area_probe: write 0 of 0x55 failed" "$err"
  expect_same_file "$size-byte area" before.bin devcfg-area.bin
done
rm devcfg-area.bin

# Requests that the driver does not accept fail in the ioctl (-1, errno EINVAL, ENOTTY or EFAULT) and
# leave the area alone; a well-formed one succeeds with status 0.
probe fill 0x33 1
cp devcfg-area.bin before.bin
# answers "CODE MAGIC [NUMBER]" OUT ERR: the probe's raw request gets OUT, the simulator says ERR.
answers() {
  run probe send $1
  expect_run "request $1" 0 "$2" "$3"
}
answers "0x21560787 0x53454E53" "ioctl 0 errno 0 status 0" ""
answers "0x21560785 0x53454E53" "ioctl -1 errno EINVAL status 0" "devcfg_sim: request refused: unknown code 0x21560785"
answers "0x21560786 0x534E4553" "ioctl -1 errno EINVAL status 0" "devcfg_sim: request refused: magic 0x534e4553, expected 0x53454e53"
answers "0x21560786 0x53454E53 0x2A761728" "ioctl -1 errno ENOTTY status 0" "devcfg_sim: unknown request number 0x2a761728 on /dev/qv_rpmb_ctl"
# A null record is refused without a line, as the kernel refuses a bad address.
run probe send-null
expect_run "request with a null record" 0 "ioctl -1 errno EFAULT status 0" ""
# A write whose record the caller may read but not write cannot be answered: EFAULT, as the
# kernel's copy back of the status fails, and the area is not stored (before, it was stored
# and the caller then crashed on the status).
run probe send-readonly 0x44
expect_run "a write whose record is read-only" 0 "ioctl -1 errno EFAULT status 0" ""
# So is one whose record is writable only in part, however much of it (a record across the end
# of a writable page, the page after it read-only).
run probe send-split 1 2063 0x44
expect_run "writes whose records are writable in part" 0 "writes with 1 to 2063 writable bytes: 2063 refused with EFAULT, 0 changed the area" ""
expect_same_file "area after refused requests" before.bin devcfg-area.bin

# Other paths and descriptors reach the real calls: decode opens its file with the simulator
# loaded, and an ioctl on a pipe gets the real answer.
run devcfg decode zero.bin
expect "decode under the simulator" "0|   0  empty" "$rc|$(sed -n 2p <<<"$out")"
run probe pipe-ioctl
expect_run "FIONREAD on a pipe" 0 3 ""

finish
