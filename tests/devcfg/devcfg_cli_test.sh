#!/usr/bin/env bash
# The devcfg tool: read and write through the library, decode, their JSON, the log levels,
# what every failure says, and every input it refuses (exit status, the one-line message, and
# the folder left as it was).
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
fetch_line="I $(log_line TRANSFER_DONE 0 0)"
transfer_lines="$fetch_line
I $(log_line TRANSFER_DONE 1 0)
$fetch_line
I $(log_line WRITE_DONE 0)"
# write verifies with one more fetch.
verify_line=$fetch_line
read_back_lines="$fetch_line
I $(log_line INTRODUCTION ab)
I $(log_line ENTRY_READ 0 0 5)
I $(log_line ENTRY_READ -1 1 5)
I $(log_line READ_DONE -1 1)"
# The debug line of writing the value 5 as the first of NAME.
value_line() { echo "D $(log_line VALUE_WRITTEN "$1" 0 5)"; }

# Writes, and reads back.
succeeds "" write 3 abc 1 -2 258
succeeds "1 -2 258" read 3
succeeds '{"slot": 3, "state": "ok", "result": 3, "name": "abc", "count": 3, "values": [1, -2, 258]}' read --json 3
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
expect_run "write -v" 0 "" "$transfer_lines"$'\n'"$verify_line"
run devcfg -vv write 1 ab 5
expect_run "write -vv" 0 "" "$(value_line ab)"$'\n'"$transfer_lines"$'\n'"$verify_line"
for more in -vvv "--verbose --verbose --verbose" "-v -vv"; do
  run devcfg $more write 1 ab 5
  expect_run "write $more" 0 "" "$(value_line ab)"$'\n'"$transfer_lines"$'\n'"$verify_line"
done
run devcfg -v -v write 1 ab 5
expect "-v -v is -vv" "$(value_line ab)" "$(head -n 1 <<<"$err")"
run devcfg -vv write 6 $'a\nb\e' 5
expect "a newline and an escape in a log line" "$(value_line 'a\x0Ab\x1B')" "$(head -n 1 <<<"$err")"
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

header_line="E $(log_line HEADER_ERROR -1)"
refused 1 "E $(log_line CHECKSUM_ERROR 0)"$'\ndevcfg: reading slot 5 failed (result -2): checksum mismatch: the stored CRC-8 does not match the block' read 5
refused 1 "$header_line"$'\ndevcfg: reading slot 7 failed (result -1): bad header: the slot holds no block signature and format tag' read 7
refused 1 "$header_line"$'\ndevcfg: reading slot 9 failed (result -1): the slot is empty' read 9
refused 1 "devcfg: reading slot 17 failed (result -1): no entry 0: the block holds no values" read 17
refused 1 "devcfg: reading slot 18 failed (result -1): no entry 0: the block holds no values" read 18
run devcfg read --json 9
expect_run "read --json of an empty slot" 1 '{"slot": 9, "state": "empty", "result": -1, "name": "", "count": 0, "values": [], "reason": "the slot is empty"}' "$header_line
devcfg: reading slot 9 failed (result -1): the slot is empty"

# A failed transfer: the node missing (no simulator), or failing the open, the ioctl or the
# status of a request; which step of a write failed, and a failed read-back.
node_missing="the control node /dev/qv_rpmb_ctl cannot be opened: No such file or directory (is the driver loaded? Without a device, serve the node with devcfg-node or preload the simulator libdevcfg_sim.so; see the README)"
run without_sim "$DEVCFG" read 3
expect_run "read without a node" 1 "" "devcfg: read: $node_missing"
run without_sim "$DEVCFG" dump backup.bin
expect_run "dump without a node" 1 "" "devcfg: dump: $node_missing"
[ ! -e backup.bin ] || fail "dump without a node wrote backup.bin"

# A node that the caller may not open: the message shows its owner, group and mode and points
# to SELinux. The node is a file in a private /dev of a mount namespace of its own (root only).
if [ "$(id -u)" -eq 0 ] && unshare -m --propagation private true 2>/dev/null; then
  run unshare -m --propagation private bash -c 'mount -t tmpfs devcfg-test /dev && mknod -m 666 /dev/null c 1 3 &&
    touch /dev/qv_rpmb_ctl && chown 0:5 /dev/qv_rpmb_ctl && chmod 640 /dev/qv_rpmb_ctl &&
    exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"' denied "${emulator[@]}" "$DEVCFG" read 3
  expect "read of a node the caller may not open" "devcfg: read: the control node /dev/qv_rpmb_ctl cannot be opened: Permission denied (the caller must be allowed to open the node for reading and writing: it has owner 0, group 5 and mode 0640; under SELinux, look for an avc denial in the kernel log)" "$(tail -n 1 <<<"$err")"
else
  echo "skipped: the message of a node the caller may not open (needs root and unshare)"
fi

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
fails_with 2:open "devcfg: reading slot 3 failed (result -1): $open_eio" read 3
fails_with 2:ioctl "devcfg: reading slot 3 failed (result -1): the driver failed the request" read 3
fails_with 2:status "devcfg: reading slot 3 failed (result -1): the driver failed the request" read 3
fails_with 2:open "devcfg: writing slot 3 failed (result -1): fetching the area: $open_eio" write 3 abc 1
fails_with 3:ioctl "devcfg: writing slot 3 failed (result -1): sending the area: the driver failed the request; fetched again, the slot does not hold the new block (it holds: ok \"abc\" 1 -2 258)" write 3 abc 1
fails_with 3:ioctl,4:open "devcfg: writing slot 3 failed (result -1): sending the area: the driver failed the request; what the device holds is unknown: fetching the area again failed: $open_eio" write 3 abc 1
fails_with 4:status "devcfg: writing slot 3 failed (result -1): fetching the area again (the area was sent): the driver failed the request" write 3 abc 1
fails_with 5:ioctl "devcfg: writing slot 3: written, but fetching the area again to verify failed: the driver refused the request: Input/output error" write 3 abc 1
# A lost write over a block of the same values under another name.
fails_with 3:drop "devcfg: writing slot 3: written, but the slot does not hold the new block (it holds: ok \"abc\" 1)" write 3 other 1
fails_with 2:ioctl "devcfg: dump: fetching the area failed: the driver refused the request: Input/output error (nothing written)" dump backup.bin
fails_with 2:status "devcfg: dump: fetching the area failed: the driver failed the request with status -5 (nothing written)" dump backup.bin
succeeds "" write 3 abc 1 -2 258

# Input the tool refuses.
zeros 100 >short.bin
zeros 2049 >long.bin
mkdir folder
mkfifo fifo
refused 2 "devcfg: slot must be an integer from 0 to 31 or name:NAME, not '32'" read 32
refused 2 "devcfg: slot must be an integer from 0 to 31 or name:NAME, not '-1'" read -1
refused 2 "devcfg: slot must be an integer from 0 to 31 or name:NAME, not '3x'" write 3x abc 1
refused 2 "devcfg: slot must be an integer from 0 to 31 or name:NAME, not ''" read ""
refused 2 "devcfg: slot must be an integer from 0 to 31 or name:NAME, not '32'" erase 32
refused 2 "devcfg: value '12abc' is not a signed 32-bit integer" write 3 abc 1 12abc
refused 2 "devcfg: value '1e3' is not a signed 32-bit integer" write 3 abc 1e3
refused 2 "devcfg: value '2147483648' is not a signed 32-bit integer" write 3 abc 2147483648
refused 2 "devcfg: value '-2147483649' is not a signed 32-bit integer" write 3 abc -2147483649
refused 2 "devcfg: value ' 5' is not a signed 32-bit integer" write 3 abc " 5"
refused 2 "devcfg: value '' is not a signed 32-bit integer" write 3 abc ""
refused 2 "devcfg: at most 7 values fit in a slot, not 8" write 3 abc 1 2 3 4 5 6 7 8
# Without VALUEs, as when a shell took "#b 1" of "write 17 name #b 1" for a comment: the message
# says so.
run bash -c "$(declare -f with_sim devcfg); devcfg write 17 name #b 1"
expect_run "write 17 name #b 1" 2 "" "devcfg: write needs at least one VALUE after the NAME (a block without values cannot be read; erase clears a slot); a # that starts a comment, as at the start of a word in a shell, drops the words after it: quote it"
refused 2 "devcfg: name 'abcdefghijklmno' is 15 bytes, at most 14 fit" write 3 abcdefghijklmno 1
refused 2 "devcfg: name '$(printf '\\xC3\\xA9%.0s' 1 2 3 4 5 6 7 8)' is 16 bytes, at most 14 fit" write 3 éééééééé 1
refused 2 "devcfg: write takes SLOT NAME VALUE... or name:NAME VALUE..." write 3
refused 2 "devcfg: read takes SLOT" read 3 4
refused 2 "devcfg: dump takes FILE" dump
refused 2 "devcfg: --json applies to read, list, export and decode only" write --json 3 abc 1
refused 2 "devcfg: --force applies to restore only" erase --force 3
refused 2 "devcfg: -o applies to export and encode only" dump -o x.bin y.bin
refused 2 "devcfg: -o needs a FILE" encode desc.txt -o
refused 2 "devcfg: -v and -q exclude each other" -v -q read 3
device_only="applies to the commands that talk to the device only (read, write, erase, list, dump, restore, apply, export)"
refused 2 "devcfg: -v $device_only: decode logs nothing" -v decode x.bin
refused 2 "devcfg: -q $device_only: encode logs nothing" encode --quiet desc.txt -o x.bin
refused 2 "devcfg: -v $device_only: help logs nothing" help -vv read
# The same with --help.
refused 2 "devcfg: -v $device_only: decode logs nothing" -v decode --help
refused 2 "devcfg: -q $device_only: encode logs nothing" encode -q --help
refused 2 "devcfg: unknown option --slot (devcfg read --help lists its options)" read --slot 3
refused 2 "devcfg: unknown command 'format' (devcfg --help lists the commands)" format 3
refused 2 "devcfg: missing.bin: No such file or directory" decode missing.bin
refused 2 "devcfg: short.bin: 100 bytes, an area image is exactly 2048" decode short.bin
refused 2 "devcfg: long.bin: more than 2048 bytes, an area image is exactly 2048" decode long.bin
refused 2 "devcfg: folder: Is a directory" decode folder
# Bounded input: a device or a FIFO is refused at once (a FIFO without a writer never blocks),
# standard input is read up to one byte past the 2048.
refused 2 "devcfg: /dev/zero: a character device, not a regular file (use - to read standard input)" decode /dev/zero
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
printf '1 a 1\n' >one.desc
output_lost "devcfg: encode: $lost" encode one.desc

succeeds "devcfg 1.0.0" --version

# A read that cannot judge the slot says so: the state is unknown when the fetch fails, and
# when the second fetch that tells an empty slot from a bad header fails (slot 9 is empty).
unknown_empty="the slot is empty or has a bad header; fetching the area again to tell which failed: the driver failed the request with status -5"
DEVCFG_SIM_FAULTS=3:status run devcfg read 9
expect "read of an empty slot, the second fetch failing: exit status" 1 "$rc"
expect "read of an empty slot, the second fetch failing" "devcfg: reading slot 9 failed (result -1): $unknown_empty" "$(tail -n 1 <<<"$err")"
DEVCFG_SIM_FAULTS=3:status run devcfg read --json 9
expect "read --json of an empty slot, the second fetch failing" "{\"slot\": 9, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$unknown_empty\"}" "$out"
# Another writer (one that takes no lock) that changes the slot between the slot read's fetch
# and the second one: the state is unknown, and the second fetch's block is shown as it is;
# also when it turns an empty slot into a bad header, or a bad header into an empty slot. The
# area file is read from its start by each fetch: the tool's own before the slot read, the
# slot read's, then the second, which finds the change (DEVCFG_SPY_CHANGES_AT=3).
changed_read="the slot read found the slot empty or with a bad header, but it changed before it could be told which: fetched again, it holds"
bad_header=$(devcfg decode $area | sed -n -E 's/^   7  bad header +(".*") +255$/bad header \1/p')
while IFS='|' read -r slot from holds; do
  cp $area changed.bin
  dd if=$area of=changed.bin bs=64 skip=$from seek=$slot count=1 conv=notrunc status=none
  DEVCFG_SPY_CHANGES_AT=3 DEVCFG_SPY_CHANGES=$PWD/$area DEVCFG_SPY_CHANGED_TO=$PWD/changed.bin SIM="$SPY:$SIM" run devcfg read $slot
  expect "read of slot $slot changed between its fetches: exit status" 1 "$rc"
  expect "read of slot $slot changed between its fetches" "devcfg: reading slot $slot failed (result -1): $changed_read $holds" "$(tail -n 1 <<<"$err")"
done <<TABLE
9|3|ok "abc" $(devcfg read 3)
9|7|$bad_header
7|9|empty
TABLE
DEVCFG_SIM_FAULTS=2:open run devcfg read --json 3
expect "read --json of a failed transfer: exit status" 1 "$rc"
expect "read --json of a failed transfer" "{\"slot\": 3, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$open_eio\"}" "$out"
# read --json's fetch before the slot read is a snapshot on the lock's descriptor (request 1):
# when it fails, a fetch of its own (request 2) takes its place, and when that fails too, the
# object says why.
while IFS='|' read -r faults want; do
  DEVCFG_SIM_FAULTS=$faults run devcfg read --json 3
  expect "read --json 3 with faults $faults" "$want" "$rc|$out"
done <<TABLE
1:ioctl|0|$(devcfg read --json 3)
1:ioctl,2:status|1|{"slot": 3, "state": "unknown", "result": -1, "name": null, "count": null, "values": [], "reason": "the driver failed the request with status -5"}
TABLE
run without_sim "$DEVCFG" read --json 3
expect "read --json without a node" "{\"slot\": 3, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$node_missing\"}" "$out"

# The relayed log lines show DEL, control bytes and every byte from 0x80 (the C1 controls raw
# and as UTF-8) as \xHH; what stays is printable ASCII.
run devcfg -vv write 6 $'\x7f\x9b\xc2\x9b\x01 ~' 5
expect "DEL, C1 and control bytes in a log line" "$(value_line '\x7F\x9B\xC2\x9B\x01 ~')" "$(head -n 1 <<<"$err")"

# Every message that echoes input shows it printable and cuts a long field: no escape
# sequence reaches the terminal and no input forges a line of its own.
long=$(head -c 60000 /dev/zero | tr '\0' 'a')
cut="$(head -c 40 <<<"$long")... (60000 bytes)"
while IFS='|' read -r args message; do
  eval "set -- $args"
  refused 2 "devcfg: $message" "$@"
done <<TABLE
write 3 \$'\\e[2J\\ndevcfg: done' 1|name '\\x1B[2J\\x0Adevcfg: done' is 17 bytes, at most 14 fit
write 3 ab \$'1\\r\\x9b'|value '1\\x0D\\x9B' is not a signed 32-bit integer
read \$'\\x1b]0;x\\x07'|slot must be an integer from 0 to 31 or name:NAME, not '\\x1B]0;x\\x07'
\$'\\e[31mformat'|unknown command '\\x1B[31mformat' (devcfg --help lists the commands)
read \$'--\\e[1m' 3|unknown option --\\x1B[1m (devcfg read --help lists its options)
write 3 "\$long" 1|name '$cut' is 60000 bytes, at most 14 fit
write 3 ab "\$long"|value '$cut' is not a signed 32-bit integer
read "\$long"|slot must be an integer from 0 to 31 or name:NAME, not '$cut'
decode \$'missing\\e[0m'|missing\\x1B[0m: No such file or directory
decode "\$long"|$cut: File name too long
TABLE
printf '3 abc 1 %s\n' "$long" >long.desc
refused 2 "devcfg: long.desc: line 1, column 9: value '$cut' is not a signed 32-bit integer" encode long.desc -o out.bin

# The operand counts of every command, the options only some take, and help.
while IFS='|' read -r command few many takes; do
  [ "$few" = none ] || refused 2 "devcfg: $command takes $takes" $command $few
  [ -z "$many" ] || refused 2 "devcfg: $command takes $takes" $command $many
done <<'TABLE'
read||3 4|SLOT
write|3||SLOT NAME VALUE... or name:NAME VALUE...
write|||SLOT NAME VALUE... or name:NAME VALUE...
erase||3 4|SLOT
list|none|3|no operands
dump||a.bin b|FILE
restore||a.bin b|FILE
apply||a.txt b|DESC
decode||a.bin b|FILE
encode||a.txt b|DESC
help|none|read dump|[CMD]
TABLE
refused 2 "devcfg: --dry-run applies to apply only" restore --dry-run backup.bin
# No command: the usage on stderr, as --help prints it on stdout, each line after "devcfg: " as
# every line of the tool's own on stderr.
run devcfg --help
usage=$out
expect "the usage names every command" "read write erase list dump restore apply export decode encode help" \
  "$(sed -n -E 's/^( *usage:)? +devcfg (\[-v\|-vv\|-q\] \[--wait SECONDS\] )?([a-z]+) .*/\3/p' <<<"$usage" | uniq | tr '\n' ' ' | sed 's/ $//')"
run devcfg
expect_run "devcfg alone" 2 "" "$(sed 's/^/devcfg: /' <<<"$usage")"
run devcfg -v
expect_run "devcfg -v alone" 2 "" "$(sed 's/^/devcfg: /' <<<"$usage")"
succeeds "$usage" help
for command in read write erase list dump restore apply export decode encode help; do
  run devcfg help $command
  expect "help $command: exit status" 0 "$rc"
  # (One line for each form of its operands.)
  lines=$(grep -E "^( *usage:)? +devcfg (\[-v\|-vv\|-q\] \[--wait SECONDS\] )?$command " <<<"$usage" | sed -E 's/^ *(usage:)? +//; 1s/^/usage: /; 2,$s/^/       /')
  expect "help $command: its usage lines" "$lines" "$(head -n "$(wc -l <<<"$lines")" <<<"$out")"
  help_text=$out
  succeeds "$help_text" $command --help
  succeeds "$help_text" --help $command
  succeeds "$help_text" $command -h
done
refused 2 "devcfg: unknown command 'format' (devcfg --help lists the commands)" help format
refused 2 "devcfg: unknown command 'format' (devcfg --help lists the commands)" format --help
refused 2 "devcfg: --help takes no operand but the command (devcfg help CMD says the same)" read 3 --help
refused 2 "devcfg: --help takes no operand but the command (devcfg help CMD says the same)" --help read 3
refused 2 "devcfg: --version takes no command or operand" --version 3
refused 2 "devcfg: --version takes no command or operand" read --version
refused 2 "devcfg: --version takes no command or operand" --version --help
refused 2 "devcfg: unknown option --frobnicate (devcfg --help lists the options)" --frobnicate

# --verbose and --quiet are -v and -q; --verbose twice is -vv.
for pair in "-v|--verbose" "-vv|--verbose --verbose" "-q|--quiet"; do
  run devcfg ${pair%%|*} read 3
  short=$err
  run devcfg ${pair#*|} read 3
  expect_run "devcfg ${pair#*|} read 3" 0 "1 -2 258" "$short"
done
refused 2 "devcfg: -v and -q exclude each other" --verbose --quiet read 3

# An empty FILE or DESC is refused before anything is fetched or created: without a node, a
# fetch would fail with exit status 1.
while IFS='|' read -r args message; do
  eval "set -- $args"
  files_before=$(ls -A)
  run without_sim "$DEVCFG" "$@"
  expect_run "devcfg $args" 2 "" "devcfg: $message"
  expect "devcfg $args: files" "$files_before" "$(ls -A)"
done <<'TABLE'
dump ""|dump: an empty FILE names no file (- is standard input or output)
restore ""|restore: an empty FILE names no file (- is standard input or output)
restore --force -- ""|restore: an empty FILE names no file (- is standard input or output)
decode ""|decode: an empty FILE names no file (- is standard input or output)
encode ""|encode: an empty DESC names no file (- is standard input or output)
apply ""|apply: an empty DESC names no file (- is standard input or output)
encode -o "" desc.txt|-o needs a FILE, not an empty name
TABLE

# A read error on standard input (a directory as stdin) and a closed standard input.
refused 2 "devcfg: standard input: Is a directory" decode - <folder
# devcfg opens /dev/null on each of the descriptors 0-2 that is closed, before anything else:
# else the control node or a file would become one of them (the library's error line written
# into the node, the values printed into whatever is opened as 1).
refused 2 "devcfg: standard input: 0 bytes, an area image is exactly 2048" decode - <&-
# What a command prints for its caller would go nowhere on a closed standard output: refused
# before anything is fetched, as for an image below. The commands that change the device and
# report on it do their work (erase's line goes to /dev/null, not into the node).
printf '3 abc 1\n' >closed.desc
while IFS='|' read -r args prefix; do
  run bash -c "$(declare -f with_sim devcfg); devcfg $args >&-"
  expect_run "devcfg $args with stdout closed" 2 "" "devcfg: ${prefix}standard output is closed: what it prints would go nowhere (redirect it)"
done <<'TABLE'
read 3|read: 
read --json 3|read: 
list|list: 
list --json|list: 
decode backup.bin|decode: 
apply --dry-run closed.desc|apply: 
help|help: 
help list|help: 
--help|
list --help|
--version|
TABLE
for args in "write 3 abc 1" "erase 3" "apply closed.desc"; do
  run bash -c "$(declare -f with_sim devcfg); devcfg $args >&-"
  expect_run "devcfg $args with stdout closed" 0 "" ""
done
# An image for a closed standard output would go nowhere: refused before the fetch.
for args in "dump -" "encode closed.desc" "encode -o - closed.desc"; do
  run bash -c "$(declare -f with_sim devcfg); devcfg $args >&-"
  expect_run "devcfg $args with stdout closed" 2 "" "devcfg: ${args%% *}: standard output is closed: the area image would go nowhere (redirect it, or give a FILE)$([ "$args" = "dump -" ] && echo " (nothing fetched)")"
done
# /dev/null is a place the user chose.
run bash -c "$(declare -f with_sim devcfg); devcfg encode closed.desc >/dev/null"
expect_run "encode to /dev/null" 0 "" ""
# The node is never opened as descriptor 2, by devcfg or by another program that the simulator
# is preloaded into (area_probe), with stderr closed (the simulator's lines and the library's
# go to descriptor 2).
if command -v strace >/dev/null; then
  # The fault fails the first request of each (devcfg's first is its lock).
  for cmd in "devcfg -v read 4|2" "probe send 0x21560787 0x53454E53|1"; do
    fault=${cmd#*|} cmd=${cmd%|*}
    DEVCFG_SIM_FAULTS=$fault:status opens_traced "$scratch/trace" bash -c "$(declare -f with_sim devcfg probe); $cmd 2>&-" >/dev/null || true
    expect "$cmd with stderr closed: the node's descriptor" "" "$(grep -E '"/dev/null", O_RDWR\|O_CLOEXEC\) = [0-2]$' "$scratch/trace" || true)"
  done
  # With two of descriptors 0-2 closed (devcfg alone), or all three (the simulator preloaded),
  # each is /dev/null before any file or node is opened: none lands on 0, 1 or 2.
  # on_0_2 TRACE: the opens of TRACE that gave 0, 1 or 2, but the /dev/null that fills a closed
  # one and what the loader, and qemu-arm on a cross build, open and close before any code of
  # the program runs (libraries, the program itself, the system's files under /etc, /lib, /usr,
  # /proc and /sys).
  on_0_2() {
    grep -E '= [0-2]$' "$1" | grep -vE '\.so[.0-9]*"|"/(etc|lib|usr|proc|sys)/|"/dev/null", O_RDWR\) = ' |
      grep -vF "\"$DEVCFG\", O_RDONLY) = " || true
  }
  succeeds "" dump closed-all.bin
  # (decode refuses a closed stdout before it opens anything: here its input and stderr are.)
  for cmd in "without_sim \"\$DEVCFG\" decode $area >/dev/null <&- 2>&-" "devcfg dump closed-all.bin <&- >&- 2>&-"; do
    opens_traced "$scratch/trace" bash -c "$(declare -f with_sim devcfg without_sim); emulator=(${emulator[*]}); $cmd" || fail "$cmd: exit status $?"
    expect "$cmd: files opened as 0, 1 or 2" "" "$(on_0_2 "$scratch/trace")"
  done
  expect_same_file "dump with descriptors 0-2 closed" $area closed-all.bin
else
  echo "skipped: the descriptor of the node with stderr closed (needs strace)"
fi
# With standard input closed, the first file a command opens is descriptor 0 (on an area of
# its own, empty at first).
export DEVCFG_SIM_AREA=$PWD/closed-area.bin
devcfg dump closed.bin
printf '7 seven 7\n' >seven.desc
run devcfg decode closed.bin <&-
expect_run "decode with stdin closed" 0 "$(devcfg decode closed.bin)" ""
run devcfg encode seven.desc -o seven.bin <&-
expect_run "encode with stdin closed" 0 "" ""
expect "the image encoded with stdin closed" "ok" "$(devcfg decode --json seven.bin | sed -n -E 's/.*"slot": 7, "state": "([a-z ]+)".*/\1/p')"
run devcfg apply seven.desc <&-
expect_run "apply with stdin closed" 0 "slot  7: empty -> ok \"seven\" 7
applied: slot(s) 7 changed and verified" ""
run devcfg restore closed.bin <&-
expect_run "restore with stdin closed" 0 'slot  7: ok "seven" 7 -> empty
restored: slot(s) 7 changed and verified' ""
run devcfg dump again.bin <&-
expect_run "dump with stdin closed" 0 "" ""
expect_same_file "dump with stdin closed" closed.bin again.bin
unset DEVCFG_SIM_AREA

# Binary output to a terminal is refused before anything is fetched (no node here).
on_terminal() { script -qec "$(printf '%q ' "${emulator[@]}" "$DEVCFG" "$@")" /dev/null </dev/null; }
printf '3 abc 1\n' >desc.txt
for args in "dump -" "encode desc.txt" "encode -o - desc.txt"; do
  run on_terminal $args
  expect "devcfg $args on a terminal: exit status" 2 "$rc"
  expect "devcfg $args on a terminal" "devcfg: ${args%% *}: standard output is a terminal: an area image is binary (redirect it, or give a FILE)$([ "$args" = "dump -" ] && echo " (nothing fetched)")" "$(tr -d '\r' <<<"$out")"
done
run on_terminal read 3
expect "read on a terminal is not refused" 1 "$rc" # no node here: the fetch was tried

# Temporary names beside an output have a fixed length: any name the folder takes works, and
# one that leaves no room is refused at once (before the fetch: no node here).
name250=$(head -c 246 /dev/zero | tr '\0' n).bin
succeeds "" dump "$name250"
expect_same_file "dump to a 250-byte name" $area "$name250"
succeeds "" encode desc.txt -o "$name250"
name256=$(head -c 252 /dev/zero | tr '\0' n).bin
files_before=$(ls -A)
for command in "dump" "encode desc.txt -o"; do
  run without_sim "$DEVCFG" $command "$name256"
  expect_run "$command to a 256-byte name" 2 "" "devcfg: ${command%% *}: $(head -c 40 <<<"$name256")... (256 bytes): the name is 256 bytes, the folder takes at most 255$([ "$command" = dump ] && echo " (nothing fetched)")"
done
expect "files after refused long names" "$files_before" "$(ls -A)"
# A folder path so long that the output's own path fits but its temporary file's does not.
deep=$PWD
while [ ${#deep} -lt 3900 ]; do
  deep=$deep/$(head -c 200 /dev/zero | tr '\0' d)
done
deep=$deep/$(head -c $((4085 - ${#deep} - 1)) /dev/zero | tr '\0' e)
mkdir -p "$deep"
run without_sim "$DEVCFG" dump "$deep/x"
expect "dump beside a temporary name that does not fit: exit status" 2 "$rc"
expect "dump beside a temporary name that does not fit" "the path is too long (with the temporary file beside it, at most 4095 bytes) (nothing fetched)" "${err##*: }"

finish
