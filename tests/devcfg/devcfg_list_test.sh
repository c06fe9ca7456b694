#!/usr/bin/env bash
# devcfg for bring-up: list (every slot from one fetch, as decode prints a dump of it; -l as
# read -l prints each), the name a read shows (-l, --json with decode's fields), and a slot
# reached by its name (name:NAME) for read, write and erase: what each form prints, what a
# script cuts from it, and the names it refuses, with the area left as it was.
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
succeeds "" write 2 panel 1 2 3
succeeds "" write 5 'my p=a\' 9
succeeds "" write 9 $'caf\xe9\x01' -7 8
succeeds "" write 31 abcdefghijklmn 4
# What list --json --no-empty leaves still describes the device: encoding it gives its area.
devcfg list --json --no-empty | devcfg encode - -o encoded.bin
expect_same_file "encode of list --json --no-empty" $area encoded.bin
# Slot 12: a block of the name "broken" whose checksum no longer matches; slot 13: no
# signature (0xFF bytes, with a CRC-8 that matches), whose name field no lookup finds.
succeeds "" write 12 broken 1
set_byte $area $((12 * 64 + 20)) 0a
{ head -c 63 /dev/zero | tr '\0' '\377'; printf '\x0f'; } | dd of=$area bs=64 seek=13 conv=notrunc status=none

# list prints exactly what decode prints of a dump of the device, and --json exactly its
# document; --no-empty leaves the empty slots out of both, for list as for decode.
devcfg dump dump.bin
succeeds "$(devcfg decode dump.bin)" list
succeeds "$(devcfg decode --json dump.bin)" list --json
for command in list "decode dump.bin"; do
  succeeds "$(devcfg decode dump.bin | grep -vE '^ +[0-9]+  empty$')" $command --no-empty
  # (slot 31 is the last and not empty: the objects left keep their commas.)
  succeeds "$(devcfg decode --json dump.bin | grep -v '"state": "empty"')" $command --json --no-empty
done
expect_same_file "area after list" dump.bin $area
zeros 2048 >blank.bin
for command in list "decode blank.bin"; do
  DEVCFG_SIM_AREA=$PWD/blank.bin succeeds "SLOT  STATE              NAME                COUNT  VALUES" $command --no-empty
  DEVCFG_SIM_AREA=$PWD/blank.bin succeeds $'{"slots": [\n]}' $command --json --no-empty
done

# list -l: no header, a line for each slot that is not empty, as read -l prints it. A slot that
# a slot read refuses has no values to print: it is named on stderr, once the others are
# printed, and the status is 1.
read_l=$(for slot in 2 5 9 31; do devcfg read -l $slot; done)
run devcfg list -l
expect_run "list -l" 1 "$read_l" 'devcfg: list: slot 12 holds no block a slot read accepts: checksum mismatch "broken" 10
devcfg: list: slot 13 holds no block a slot read accepts: bad header "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF"
devcfg: list: 2 slot(s) left out: a slot read refuses them'
cp dump.bin readable.bin
zeros 128 | dd of=readable.bin bs=64 seek=12 conv=notrunc status=none
DEVCFG_SIM_AREA=$PWD/readable.bin succeeds "$read_l" list -l
DEVCFG_SIM_AREA=$PWD/readable.bin succeeds "$read_l" list --no-empty --long
DEVCFG_SIM_AREA=$PWD/blank.bin succeeds "" list -l

# The forms of read, by number and by name: the values alone (the form scripts keep), the
# name before them (cut at the first '='), and one slot of decode --json.
json_of() { devcfg decode --json dump.bin | sed -n -E "s/^  (\{\"slot\": $1, .*\}),?$/\1/p"; }
while IFS='|' read -r args want; do
  eval "set -- $args"
  succeeds "$want" read "$@"
done <<TABLE
2|1 2 3
name:panel|1 2 3
-l 2|panel=1 2 3
--long name:panel|panel=1 2 3
-l 5|my p\\x3Da\\x5C=9
-l name:'my p=a\\'|my p\\x3Da\\x5C=9
-l 9|caf\\xE9\\x01=-7 8
-l name:abcdefghijklmn|abcdefghijklmn=4
--json 2|$(json_of 2)
--json name:panel|$(json_of 2)
--json 9|$(json_of 9)
--json 31|$(json_of 31)
TABLE
run devcfg read -l 5
expect "the values of read -l, cut at the first '='" "9" "${out#*=}"
# One slot's JSON is a description of that slot as it stands: encoding it gives its block.
for slot in 2 9 31; do
  printf '{"slots": [%s]}\n' "$(devcfg read --json $slot)" | devcfg encode - -o one.bin
  expect "the block encoded from read --json $slot" "$(slot_hex dump.bin $slot)" "$(slot_hex one.bin $slot)"
done

# Names that are not found, or not one slot's, or no name at all: refused with the name shown
# printable, and nothing read, sent or changed (exit 1 for what the device holds, 2 for input).
succeeds "" write 7 panel 4
cp $area before.bin
while IFS='|' read -r rc args message; do
  eval "set -- $args"
  refused "$rc" "devcfg: $message" "$@"
done <<TABLE
1|read name:nope|read: no slot holds the name 'nope'
1|erase name:nope|erase: no slot holds the name 'nope' (nothing sent)
1|read name:panel|read: the name 'panel' is held by slots 2 and 7: give the SLOT number
1|erase name:panel|erase: the name 'panel' is held by slots 2 and 7: give the SLOT number (nothing sent)
1|read -l name:panel|read: the name 'panel' is held by slots 2 and 7: give the SLOT number
1|read name:\$'\\xff\\xff'|read: no slot holds the name '\\xFF\\xFF'
1|read name:\$'\\e[2J'|read: no slot holds the name '\\x1B[2J'
2|read name:|name: needs the NAME that a slot holds (name:NAME)
2|erase name:abcdefghijklmno|name 'abcdefghijklmno' is 15 bytes; a slot holds at most 14
2|read name:\$'\\e[2J\\ndevcfg: done'|name '\\x1B[2J\\x0Adevcfg: done' is 17 bytes; a slot holds at most 14
1|write name:nope 1|write: no slot holds the name 'nope' (nothing sent; write SLOT NAME VALUE... gives a name its slot)
1|write name:panel 1|write: the name 'panel' is held by slots 2 and 7: give the SLOT number (nothing sent)
2|read --json -l 2|-l and --json exclude each other
2|list --json -l|-l and --json exclude each other
2|dump -l x.bin|-l applies to read and list only
2|read --no-empty 2|--no-empty applies to list and decode only
2|read Name:panel|slot must be an integer from 0 to 31 or name:NAME, not 'Name:panel'
2|write name:abcdefghijklmno 1|name 'abcdefghijklmno' is 15 bytes; a slot holds at most 14
2|write name:panel|write takes SLOT NAME VALUE... or name:NAME VALUE...
2|write name:panel panel 1|value 'panel' is not a signed 32-bit integer
2|write name:panel 1 2 3 4 5 6 7 8|at most 7 values fit in a slot, not 8
TABLE
# A failed read --json prints its object, by name too: the slot null when none was found.
run devcfg read --json name:panel
expect "read --json of a name two slots hold" '{"slot": null, "state": "unknown", "result": -1, "name": null, "count": null, "values": [], "reason": "the name '"'panel'"' is held by slots 2 and 7: give the SLOT number"}' "$out"
expect_same_file "area after the refused names" before.bin $area
# A block whose checksum fails still holds its name: a read by it says why it fails, an erase
# by it clears it.
refused 1 "E $(log_line CHECKSUM_ERROR 0)"$'\ndevcfg: reading slot 12 (name \'broken\') failed (result -2): checksum mismatch: the stored CRC-8 does not match the block' read name:broken
succeeds "slot 12 erased (it held: checksum mismatch \"broken\" 10)" erase name:broken
succeeds "" write 2 other 5
succeeds 'slot 7 erased (it held: ok "panel" 4)' erase name:panel
expect "slot 7 after the erase by name" "$(zeros 64 | od -An -v -tx1 | tr -d ' \n')" "$(slot_hex $area 7)"
expect "slot 2 after the erase of slot 7 by name" "other=5" "$(devcfg read -l 2)"

# write name:NAME sets the values of the one slot that holds NAME: the area holds what
# write SLOT NAME VALUE... would have made of it, byte for byte, and nothing else changes.
cp $area by-number.bin
succeeds "" write name:other -1 2147483647
DEVCFG_SIM_AREA=$PWD/by-number.bin succeeds "" write 2 other -1 2147483647
expect_same_file "write name:other against write 2 other" by-number.bin $area
# The block a slot read refuses still holds its name: a write by it replaces the block.
cp $area before.bin
set_byte $area $((2 * 64 + 20)) 0a
succeeds "" write name:other -1 2147483647
expect_same_file "write name:other over its checksum mismatch" before.bin $area
# A send that is lost is found by the fetch that verifies it (requests: the lock, the fetch,
# the send, the fetch again).
DEVCFG_SIM_FAULTS=3:drop run devcfg write name:other 6
expect "write name:other, its send lost" "1|devcfg: write: the area was sent, but fetched again, the device holds the old area" "$rc|$(tail -n 1 <<<"$err")"
expect_same_file "the area after a lost write by name" before.bin $area
succeeds "" write name:other 5

# Another writer between the fetch that finds the name (or the count byte, for --json) and the
# slot read: the read fails and says what each of the two found.
succeeds "" write 7 panel 4
cp $area changed.bin
dd if=$area of=changed.bin bs=64 skip=2 seek=7 count=1 conv=notrunc status=none
changed="the slot changed between the fetch of the area and the slot read: fetched, it held ok \"panel\" 4; the slot read found ok \"other\" 5"
for args in "name:panel" "--json 7"; do
  DEVCFG_SPY_CHANGES=$PWD/$area DEVCFG_SPY_CHANGED_TO=$PWD/changed.bin SIM="$SPY:$SIM" run devcfg read $args
  expect "read $args of a slot changed between its fetches: exit status" 1 "$rc"
  expect "read $args of a slot changed between its fetches" "devcfg: reading slot 7$([ "$args" = name:panel ] && echo " (name 'panel')") failed: $changed" "$(tail -n 1 <<<"$err")"
done
expect "read --json of a slot changed between its fetches: stdout" "{\"slot\": 7, \"state\": \"unknown\", \"result\": 1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"${changed//\"/\\\"}\"}" "$out"

# Several runs at once, in rounds: eight writes by name beside four writes by number, and each
# is kept (the lock keeps the fetch that finds a name and the send of one run apart from the
# others').
for slot in $(seq 16 23); do devcfg write $slot n$slot $slot; done
for round in 1 2 3 4 5 6; do
  pids=()
  for slot in $(seq 16 23); do devcfg --wait 600 write name:n$slot $round $slot & pids+=($!); done
  for slot in $(seq 24 27); do devcfg --wait 600 write $slot m$slot $round $slot & pids+=($!); done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  expect "writes by name and by number at once, round $round: runs that failed" 0 "$failed"
  expect "the slots after the writes by name and by number, round $round" \
    "$(for s in $(seq 16 23); do echo "n$s=$round $s"; done; for s in $(seq 24 27); do echo "m$s=$round $s"; done)" \
    "$(devcfg list -l 2>/dev/null | grep -E '^[nm](1[6-9]|2[0-7])=')"
done

# Eight erases by name beside four lists. Each erase clears its own slot and keeps every
# other, and each list shows every slot as it was before or after them, never a mix within
# a slot.
devcfg decode $area >before.txt
pids=()
for slot in $(seq 16 23); do devcfg --wait 600 erase name:n$slot >/dev/null & pids+=($!); done
for i in 1 2 3 4; do devcfg --wait 600 list >list.$i & pids+=($!); done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
expect "erases by name and lists at once: runs that failed" 0 "$failed"
devcfg decode $area >after.txt
expect "the area after the erases by name" "$(sed -E 's/^  (1[6-9]|2[0-3])  ok .*/  \1  empty/' before.txt)" "$(cat after.txt)"
for i in 1 2 3 4; do
  torn=$(paste -d '\n' before.txt after.txt list.$i | awk 'NR % 3 == 1 { b = $0 } NR % 3 == 2 { a = $0 } NR % 3 == 0 && $0 != b && $0 != a { print }')
  expect "list $i beside the erases: rows neither before nor after" "" "$torn"
done

# As root and as another user, under umask 000 and 077: list and a read by name print what they
# print for root and leave the folder as it was; a user that the area keeps out (root's, 0600,
# as a node only root may open) gets the reason and nothing on stdout.
listed=$(devcfg list)
callers=(devcfg)
if [ "$(id -u)" = 0 ]; then
  as_nobody() { sim_under setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$DEVCFG" "$@"; }
  chmod o+x .
  run as_nobody list
  expect "list as a user the area keeps out" "1|" "$rc|$out"
  expect "list as a user the area keeps out: message" "devcfg: list: the control node /dev/qv_rpmb_ctl cannot be opened: Permission denied (the caller must be allowed to open the node for reading and writing; under SELinux, look for an avc denial in the kernel log)" "$(tail -n 1 <<<"$err")"
  chmod 644 $area $area.lock $area.node
  callers+=(as_nobody)
fi
for mask in 000 077; do
  for caller in "${callers[@]}"; do
    files=$(folder)
    umask $mask
    run $caller list
    expect_run "list by $caller under umask $mask" 0 "$listed" ""
    run $caller read -l name:panel
    expect_run "read -l name:panel by $caller under umask $mask" 0 "panel=4" ""
    umask 022
    expect "the folder after list by $caller under umask $mask" "$files" "$(folder)"
  done
done

# Without a node (the lock's open fails), or when the fetch fails: list fails and prints
# nothing, and a read by name names what it looked for.
node_missing="the control node /dev/qv_rpmb_ctl cannot be opened: No such file or directory"
run without_sim "$DEVCFG" list
expect "list without a node" "1||devcfg: list: $node_missing" "$rc|$out|$(tail -n 1 <<<"$err" | sed 's/ (is the driver.*//')"
run without_sim "$DEVCFG" read --json name:panel
expect "read by name without a node" "1|{\"slot\": null, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$node_missing|devcfg: read: $node_missing" \
  "$rc|$(sed 's/ (is the driver.*//' <<<"$out")|$(tail -n 1 <<<"$err" | sed 's/ (is the driver.*//')"
refused_driver="the driver refused the request: Input/output error"
DEVCFG_SIM_FAULTS=2:ioctl run devcfg list
expect "list whose fetch fails" "1||devcfg: list: fetching the area failed: $refused_driver" "$rc|$out|$(tail -n 1 <<<"$err")"
# (A read's first fetch is its snapshot on the lock's descriptor, the lock's request; when it
# fails, a fetch of its own says why.)
DEVCFG_SIM_FAULTS=1:ioctl,2:ioctl run devcfg read --json name:panel
expect "read by name whose fetch fails" "1|{\"slot\": null, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$refused_driver\"}|devcfg: reading name 'panel' failed: fetching the area failed: $refused_driver" "$rc|$out|$(tail -n 1 <<<"$err")"

finish
