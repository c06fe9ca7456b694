#!/usr/bin/env bash
# The devcfg tool: read, write and decode, their JSON, the log levels, and every input it
# refuses (exit status, the one-line message, and the area file left as it was).
source "$(dirname "$0")/harness.sh"

area=devcfg-area.bin
messages_of_write_ok=$'I Success! --- do_system_data! cmd:0, ret:0.
I Success! --- do_system_data! cmd:1, ret:0.
I Success! --- do_system_data! cmd:0, ret:0.
I Info! --- Write DeviceConfig Paramters ret = 0'

# Writes and reads back.
run devcfg -q write 3 abc 1 -2 258
expect_run "write 3" 0 "" ""
run devcfg -q read 3
expect_run "read 3" 0 "1 -2 258" ""
run devcfg -q read --json 3
expect_run "read --json 3" 0 '{"slot": 3, "values": [1, -2, 258]}' ""
run devcfg -q write 31 abcdefghijklmn -2147483648 2147483647 0 -0 7 00012 -99
expect_run "write 31, 14-byte name, 7 values" 0 "" ""
run devcfg -q read 31
expect_run "read 31" 0 "-2147483648 2147483647 0 0 7 12 -99" ""
run devcfg -q write 0 $'n\x01\xc3\xa9'
expect_run "write 0, no values" 0 "" ""
run devcfg -q write 5 bad 9
expect_run "write 5" 0 "" ""

# The log levels: -v shows the library's debug lines, the default info and above, -q errors.
for case in "-v|D ab data[0]=5 Writed"$'\n'"$messages_of_write_ok" "|$messages_of_write_ok" "-q|"; do
  flag=${case%%|*}
  run devcfg $flag write 1 ab 5
  expect_run "log level of write with '$flag'" 0 "" "${case#*|}"
done
run devcfg read 1
expect_run "log lines of read" 0 "5" 'I Success! --- do_system_data! cmd:0, ret:0.
I Info --- introduction: ab
I Info! --- ret = 0, i = 0. tmp = 5
I Info! --- ret = -1, i = 1. tmp = 5
I Info! --- ret = -1, nums = 1'

# Slot 5 gets a changed value byte (checksum mismatch), slot 7 a block of 0xFF with a matching
# CRC-8 (0x0F over 63 bytes 0xFF) but no signature.
printf '\x0a' | dd of=$area bs=1 seek=$((5 * 64 + 20)) conv=notrunc status=none
{ head -c 63 /dev/zero | tr '\0' '\377'; printf '\x0f'; } | dd of=$area bs=64 seek=7 conv=notrunc status=none

run devcfg decode $area
expect_run "decode" 0 'SLOT  STATE              NAME                COUNT  VALUES
   0  ok                 "n\x01\xC3\xA9"         0
   1  ok                 "ab"                    1  5
   2  empty
   3  ok                 "abc"                   3  1 -2 258
   4  empty
   5  checksum mismatch  "bad"                   1  10
   6  empty
   7  bad header         "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"    255
   8  empty
   9  empty
  10  empty
  11  empty
  12  empty
  13  empty
  14  empty
  15  empty
  16  empty
  17  empty
  18  empty
  19  empty
  20  empty
  21  empty
  22  empty
  23  empty
  24  empty
  25  empty
  26  empty
  27  empty
  28  empty
  29  empty
  30  empty
  31  ok                 "abcdefghijklmn"        7  -2147483648 2147483647 0 0 7 12 -99' ""

run devcfg decode --json $area
expect "decode --json: exit status" 0 "$rc"
expect "decode --json: slots 0 to 8" '{"slots": [
  {"slot": 0, "state": "ok", "name": "n\u0001\u00C3\u00A9", "count": 0, "values": []},
  {"slot": 1, "state": "ok", "name": "ab", "count": 1, "values": [5]},
  {"slot": 2, "state": "empty", "name": "", "count": 0, "values": []},
  {"slot": 3, "state": "ok", "name": "abc", "count": 3, "values": [1, -2, 258]},
  {"slot": 4, "state": "empty", "name": "", "count": 0, "values": []},
  {"slot": 5, "state": "checksum mismatch", "name": "bad", "count": 1, "values": [10]},
  {"slot": 6, "state": "empty", "name": "", "count": 0, "values": []},
  {"slot": 7, "state": "bad header", "name": "\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF\u00FF", "count": 255, "values": []},
  {"slot": 8, "state": "empty", "name": "", "count": 0, "values": []},' "$(head -n 10 <<<"$out")"
expect "decode --json: end" '  {"slot": 31, "state": "ok", "name": "abcdefghijklmn", "count": 7, "values": [-2147483648, 2147483647, 0, 0, 7, 12, -99]}
]}' "$(tail -n 2 <<<"$out")"

# refused RC STDERR ARGS...: devcfg ARGS exits with RC, prints nothing on stdout and exactly
# STDERR on stderr, and leaves the area file as it was.
refused() {
  local want_rc=$1 want_err=$2
  shift 2
  cp $area before.bin
  run devcfg "$@"
  expect_run "devcfg $*" "$want_rc" "" "$want_err"
  expect_same_file "devcfg $*" before.bin $area
  [ ! -e $area.tmp ] || fail "devcfg $*: left $area.tmp behind"
}

head -c 100 /dev/zero >short.bin
head -c 2049 /dev/zero >long.bin
mkdir folder
refused 2 "devcfg: slot must be an integer from 0 to 31, not '32'" read 32
refused 2 "devcfg: slot must be an integer from 0 to 31, not '-1'" read -1
refused 2 "devcfg: slot must be an integer from 0 to 31, not '3x'" write 3x abc 1
refused 2 "devcfg: slot must be an integer from 0 to 31, not ''" read ""
refused 2 "devcfg: value '12abc' is not a signed 32-bit integer" write 3 abc 1 12abc
refused 2 "devcfg: value '1e3' is not a signed 32-bit integer" write 3 abc 1e3
refused 2 "devcfg: value '2147483648' is not a signed 32-bit integer" write 3 abc 2147483648
refused 2 "devcfg: value '-2147483649' is not a signed 32-bit integer" write 3 abc -2147483649
refused 2 "devcfg: value ' 5' is not a signed 32-bit integer" write 3 abc " 5"
refused 2 "devcfg: value '' is not a signed 32-bit integer" write 3 abc ""
refused 2 "devcfg: at most 7 values fit in a slot, not 8" write 3 abc 1 2 3 4 5 6 7 8
refused 2 "devcfg: name 'abcdefghijklmno' is 15 bytes, at most 14 fit" write 3 abcdefghijklmno 1
refused 2 "devcfg: name 'éééééééé' is 16 bytes, at most 14 fit" write 3 éééééééé 1
refused 2 "devcfg: write takes SLOT NAME [VALUE...]" write 3
refused 2 "devcfg: read takes one SLOT" read 3 4
refused 2 "devcfg: --json applies to read and decode only" write --json 3 abc 1
refused 2 "devcfg: -v and -q exclude each other" -v -q read 3
refused 2 "devcfg: unknown option --slot" read --slot 3
refused 2 "devcfg: unknown command 'erase'" erase 3
refused 2 "devcfg: missing.bin: No such file or directory" decode missing.bin
refused 2 "devcfg: short.bin: 100 bytes, an area image is exactly 2048" decode short.bin
refused 2 "devcfg: long.bin: 2049 bytes, an area image is exactly 2048" decode long.bin
refused 2 "devcfg: folder: Is a directory" decode folder
# A failed library call: what its result means.
refused 1 $'E Error! --- Analysis Param Header Error! ret = -1\ndevcfg: reading slot 9 failed (result -1: the transfer failed or the slot holds no valid block)' -q read 9
refused 1 $'E Error! --- Check Sum Error! ret = 0\ndevcfg: reading slot 5 failed (result -2: checksum mismatch in the slot)' -q read 5

# -- ends the options: a name that starts with a dash.
run devcfg -q write 4 -- -x- -5
expect_run "write after --" 0 "" ""
run devcfg -q read 4
expect_run "read 4" 0 "-5" ""

finish
