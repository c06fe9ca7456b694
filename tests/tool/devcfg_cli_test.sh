#!/usr/bin/env bash
# The devcfg tool: read and write through the library, decode, their JSON, the log levels,
# what every failure says, and every input it refuses (exit status, the one-line message, and
# the folder left as it was).
source "$(dirname "$0")/harness.sh"

area=devcfg-area.bin
transfer_lines=$'I Success! --- do_system_data! cmd:0, ret:0.
I Success! --- do_system_data! cmd:1, ret:0.
I Success! --- do_system_data! cmd:0, ret:0.
I Info! --- Write DeviceConfig Paramters ret = 0'
read_back_lines=$'I Success! --- do_system_data! cmd:0, ret:0.
I Info --- introduction: ab
I Info! --- ret = 0, i = 0. tmp = 5
I Info! --- ret = -1, i = 1. tmp = 5
I Info! --- ret = -1, nums = 1'

# Writes, and reads back.
succeeds "" write 3 abc 1 -2 258
succeeds "1 -2 258" read 3
succeeds '{"slot": 3, "state": "ok", "result": 3, "values": [1, -2, 258]}' read --json 3
succeeds "" write 31 abcdefghijklmn -2147483648 2147483647 0 -0 7 00012 -99
succeeds "-2147483648 2147483647 0 0 7 12 -99" read 31
succeeds "" write 0 $'n\x01\xc3\xa9' 9
succeeds "" write 5 bad 9
succeeds "" write 4 -- -x- -5
succeeds "-5" read 4

# The log levels: by default only errors, -v the library's info lines, -vv its debug lines as
# well; one line each, no blank line, a control byte of a name shown as \xHH. -q is the default.
run devcfg write 1 ab 5
expect_run "write, default level" 0 "" ""
run devcfg -q write 1 ab 5
expect_run "write -q" 0 "" ""
run devcfg -v write 1 ab 5
expect_run "write -v" 0 "" "$transfer_lines"$'\n'"$read_back_lines"
run devcfg -vv write 1 ab 5
expect_run "write -vv" 0 "" "D ab data[0]=5 Writed"$'\n'"$transfer_lines"$'\n'"$read_back_lines"
run devcfg -v -v write 1 ab 5
expect "-v -v is -vv" "D ab data[0]=5 Writed" "$(head -n 1 <<<"$err")"
run devcfg -vv write 6 $'a\nb\e' 5
expect "a newline and an escape in a log line" 'D a\x0Ab\x1B data[0]=5 Writed' "$(head -n 1 <<<"$err")"
run devcfg -v read 1
expect_run "read -v" 0 "5" "$read_back_lines"

# Slot 5: a changed value byte (checksum mismatch). Slot 7: 0xFF bytes with a matching CRC-8
# (0x0F over 63 bytes 0xFF), no signature. Slot 17: a header and no entry (a write with no
# values made it); slot 18: entry 0 claims 255 bytes. Both have a valid checksum.
set_byte $area $((5 * 64 + 20)) 0a
{ head -c 63 /dev/zero | tr '\0' '\377'; printf '\x0f'; } | dd of=$area bs=64 seek=7 conv=notrunc status=none
succeeds "" write 17 none 1
set_byte $area $((17 * 64 + 18)) 00
fix_crc $area 17
succeeds "" write 18 long 1
set_byte $area $((18 * 64 + 19)) ff
fix_crc $area 18

# decode judges each slot as a slot read does; read says the same.
empty_rows() { local s; for s in "$@"; do printf '%4d  empty\n' "$s"; done; }
run devcfg decode $area
expect_run "decode" 0 "SLOT  STATE              NAME                COUNT  VALUES
   0  ok                 \"n\\x01\\xC3\\xA9\"         1  9
   1  ok                 \"ab\"                    1  5
$(empty_rows 2)
   3  ok                 \"abc\"                   3  1 -2 258
   4  ok                 \"-x-\"                   1  -5
   5  checksum mismatch  \"bad\"                   1  10
   6  ok                 \"a\\x0Ab\\x1B\"            1  5
   7  bad header         \"\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\\xFF\"    255
$(empty_rows 8 9 10 11 12 13 14 15 16)
  17  no entry 0         \"none\"                  1
  18  no entry 0         \"long\"                  1
$(empty_rows 19 20 21 22 23 24 25 26 27 28 29 30)
  31  ok                 \"abcdefghijklmn\"        7  -2147483648 2147483647 0 0 7 12 -99" ""

run devcfg decode --json $area
expect "decode --json: exit status" 0 "$rc"
expect "decode --json: slots 0 to 7" '{"slots": [
  {"slot": 0, "state": "ok", "result": 1, "name": "n\u0001\u00C3\u00A9", "count": 1, "values": [9]},
  {"slot": 1, "state": "ok", "result": 1, "name": "ab", "count": 1, "values": [5]},
  {"slot": 2, "state": "empty", "result": -1, "name": "", "count": 0, "values": []},
  {"slot": 3, "state": "ok", "result": 3, "name": "abc", "count": 3, "values": [1, -2, 258]},
  {"slot": 4, "state": "ok", "result": 1, "name": "-x-", "count": 1, "values": [-5]},
  {"slot": 5, "state": "checksum mismatch", "result": -2, "name": "bad", "count": 1, "values": [10]},
  {"slot": 6, "state": "ok", "result": 1, "name": "a\u000Ab\u001B", "count": 1, "values": [5]},
  {"slot": 7, "state": "bad header", "result": -1, "name": "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF", "count": 255, "values": []},' "$(head -n 9 <<<"$out")"
expect "decode --json: slots 17, 18 and 31" '  {"slot": 17, "state": "no entry 0", "result": -1, "name": "none", "count": 1, "values": []},
  {"slot": 18, "state": "no entry 0", "result": -1, "name": "long", "count": 1, "values": []},
  {"slot": 31, "state": "ok", "result": 7, "name": "abcdefghijklmn", "count": 7, "values": [-2147483648, 2147483647, 0, 0, 7, 12, -99]}
]}' "$(sed -n '19,20p;33,34p' <<<"$out")"

header_line="E Error! --- Analysis Param Header Error! ret = -1"
refused 1 $'E Error! --- Check Sum Error! ret = 0\ndevcfg: reading slot 5 failed (result -2): checksum mismatch: the stored CRC-8 does not match the block' read 5
refused 1 "$header_line"$'\ndevcfg: reading slot 7 failed (result -1): bad header: the slot holds no block signature and format tag' read 7
refused 1 "$header_line"$'\ndevcfg: reading slot 9 failed (result -1): the slot is empty' read 9
refused 1 "devcfg: reading slot 17 failed (result -1): no entry 0: the block holds no values" read 17
refused 1 "devcfg: reading slot 18 failed (result -1): no entry 0: the block holds no values" read 18
run devcfg read --json 9
expect_run "read --json of an empty slot" 1 '{"slot": 9, "state": "empty", "result": -1, "values": []}' "$header_line
devcfg: reading slot 9 failed (result -1): the slot is empty"

# A failed transfer: the node missing (no simulator), or failing the open, the ioctl or the
# status of a request; which step of a write failed, and a failed read-back.
node_missing="the control node /dev/qv_rpmb_ctl cannot be opened: No such file or directory"
run without_sim "$DEVCFG" read 3
expect_run "read without a node" 1 "" "E Error! --- do_system_data Errored open fd!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
devcfg: reading slot 3 failed (result -1): $node_missing"
run without_sim "$DEVCFG" dump backup.bin
expect_run "dump without a node" 1 "" "E Error! --- do_system_data Errored open fd!
devcfg: dump: fetching the area failed: $node_missing (nothing written)"
[ ! -e backup.bin ] || fail "dump without a node wrote backup.bin"

# fails_with FAULTS LINE ARGS...: with DEVCFG_SIM_FAULTS=FAULTS, devcfg ARGS exits 1 and its
# own last line on stderr is exactly LINE.
fails_with() {
  local faults=$1 line=$2
  shift 2
  DEVCFG_SIM_FAULTS=$faults run devcfg "$@"
  expect "devcfg $* with faults $faults: exit status" 1 "$rc"
  expect "devcfg $* with faults $faults: message" "$line" "$(tail -n 1 <<<"$err")"
}
open_eio="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
fails_with 1:open "devcfg: reading slot 3 failed (result -1): $open_eio" read 3
fails_with 1:ioctl "devcfg: reading slot 3 failed (result -1): the driver failed the request" read 3
fails_with 1:status "devcfg: reading slot 3 failed (result -1): the driver failed the request" read 3
fails_with 1:open "devcfg: writing slot 3 failed (result -1): fetching the area: $open_eio" write 3 abc 1
fails_with 2:ioctl "devcfg: writing slot 3 failed (result -1): sending the area: the driver failed the request" write 3 abc 1
fails_with 3:status "devcfg: writing slot 3 failed (result -1): fetching the area again (the area was sent): the driver failed the request" write 3 abc 1
fails_with 4:ioctl "devcfg: writing slot 3: written, but reading it back failed (result -1): the driver failed the request" write 3 abc 1
fails_with 1:ioctl "devcfg: dump: fetching the area failed: the driver refused the request: Input/output error (nothing written)" dump backup.bin
fails_with 1:status "devcfg: dump: fetching the area failed: the driver failed the request with status -5 (nothing written)" dump backup.bin
succeeds "" write 3 abc 1 -2 258

# Input the tool refuses.
zeros 100 >short.bin
zeros 2049 >long.bin
mkdir folder
mkfifo fifo
refused 2 "devcfg: slot must be an integer from 0 to 31, not '32'" read 32
refused 2 "devcfg: slot must be an integer from 0 to 31, not '-1'" read -1
refused 2 "devcfg: slot must be an integer from 0 to 31, not '3x'" write 3x abc 1
refused 2 "devcfg: slot must be an integer from 0 to 31, not ''" read ""
refused 2 "devcfg: slot must be an integer from 0 to 31, not '32'" erase 32
refused 2 "devcfg: value '12abc' is not a signed 32-bit integer" write 3 abc 1 12abc
refused 2 "devcfg: value '1e3' is not a signed 32-bit integer" write 3 abc 1e3
refused 2 "devcfg: value '2147483648' is not a signed 32-bit integer" write 3 abc 2147483648
refused 2 "devcfg: value '-2147483649' is not a signed 32-bit integer" write 3 abc -2147483649
refused 2 "devcfg: value ' 5' is not a signed 32-bit integer" write 3 abc " 5"
refused 2 "devcfg: value '' is not a signed 32-bit integer" write 3 abc ""
refused 2 "devcfg: at most 7 values fit in a slot, not 8" write 3 abc 1 2 3 4 5 6 7 8
refused 2 "devcfg: write needs at least one VALUE (a block without values cannot be read; erase clears a slot)" write 17 name
refused 2 "devcfg: name 'abcdefghijklmno' is 15 bytes, at most 14 fit" write 3 abcdefghijklmno 1
refused 2 "devcfg: name 'éééééééé' is 16 bytes, at most 14 fit" write 3 éééééééé 1
refused 2 "devcfg: write takes SLOT NAME VALUE..." write 3
refused 2 "devcfg: read takes SLOT" read 3 4
refused 2 "devcfg: dump takes FILE" dump
refused 2 "devcfg: --json applies to read and decode only" write --json 3 abc 1
refused 2 "devcfg: --force applies to restore only" erase --force 3
refused 2 "devcfg: -o applies to encode only" dump -o x.bin y.bin
refused 2 "devcfg: -o needs a FILE" encode desc.txt -o
refused 2 "devcfg: -v and -q exclude each other" -v -q read 3
refused 2 "devcfg: unknown option --slot" read --slot 3
refused 2 "devcfg: unknown command 'format'" format 3
refused 2 "devcfg: missing.bin: No such file or directory" decode missing.bin
refused 2 "devcfg: short.bin: 100 bytes, an area image is exactly 2048" decode short.bin
refused 2 "devcfg: long.bin: more than 2048 bytes, an area image is exactly 2048" decode long.bin
refused 2 "devcfg: folder: Is a directory" decode folder
# Bounded input: a device or a FIFO is refused at once (a FIFO without a writer never blocks),
# standard input is read up to one byte past the 2048.
refused 2 "devcfg: /dev/zero: a device, not a regular file (use - to read standard input)" decode /dev/zero
run timeout 60 "${emulator[@]}" "$DEVCFG" decode fifo
expect_run "decode of a FIFO without a writer" 2 "" "devcfg: fifo: a FIFO, not a regular file (use - to read standard input)"
run devcfg decode - </dev/zero
expect_run "decode - of an endless input" 2 "" "devcfg: standard input: more than 2048 bytes, an area image is exactly 2048"
run devcfg decode - <$area
expect "decode - of the area" "$(devcfg decode $area)" "$out"

# Every command reports a failed write of its output.
# output_lost MESSAGE ARGS...: devcfg ARGS with standard output on /dev/full exits 1, and its
# last line on stderr is exactly MESSAGE.
output_lost() {
  local message=$1
  shift
  run_with_stdout /dev/full devcfg "$@" </dev/null
  expect "devcfg $* >/dev/full: exit status" 1 "$rc"
  expect "devcfg $* >/dev/full: message" "$message" "$(tail -n 1 <<<"$err")"
}
lost="cannot write to standard output: No space left on device"
for args in "read 3" "read --json 3" "decode $area" "decode --json $area" "--version" "--help" "erase 30"; do
  output_lost "devcfg: $lost" $args
done
output_lost "devcfg: dump: $lost" dump -
output_lost "devcfg: encode: $lost" encode -

succeeds "devcfg 1.0.0" --version

finish
