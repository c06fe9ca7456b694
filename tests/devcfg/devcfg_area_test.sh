#!/usr/bin/env bash
# The whole area: dump, erase, restore and encode, their round trips, the files they write,
# and under injected faults (a failed fetch or send writes nothing and leaves the area as it
# was).
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
succeeds "" write 0 board_rev 3 1
succeeds "" write 3 abc 1 -2 258
succeeds "" write 31 last -1

# dump: the device's 2048 bytes, to a file or to standard output.
succeeds "" dump backup.bin
expect_same_file "dump" $area backup.bin
run_with_stdout stdout.bin devcfg dump -
expect "dump - exit status" 0 "$rc"
expect_same_file "dump -" $area stdout.bin
expect "dump leaves no temporary file" "backup.bin devcfg-area.bin devcfg-area.bin.lock devcfg-area.bin.node stdout.bin" "$(echo *)"

# A new file is a copy of the area: whatever the umask, it gets no more access than the node
# (0660 on a device), none for others.
echo '{"slots": []}' >empty.json
for row in "000 660" "022 640" "077 600"; do
  read -r mask mode <<<"$row"
  umask $mask
  run devcfg dump new-$mask.bin
  run devcfg encode empty.json -o encoded-$mask.bin
  umask 022
  expect "the modes of new files of dump and encode -o under umask $mask" "$mode $mode" \
    "$(stat -c %a new-$mask.bin) $(stat -c %a encoded-$mask.bin 2>&1)"
done
rm -f new-*.bin encoded-*.bin empty.json

# A file it replaces keeps its mode; what is not a regular file is not replaced, and nothing is
# written through a symlink.
zeros 5 >private.bin
chmod 600 private.bin
succeeds "" dump private.bin
expect_same_file "dump over a file" $area private.bin
expect "mode of a replaced file" 600 "$(stat -c %a private.bin)"
echo precious >target.txt
ln -s target.txt link.bin
expect "symlink target" precious "$(cat target.txt)"
mkdir folder
# Refused before the fetch (exit 2): a target that is not a regular file the caller may write.
# export -o FILE writes its file with the same code, under the same rules.
printf '3 abc\n' >export.conf
while IFS='|' read -r target message; do
  refused 2 "devcfg: dump: $target: $message (nothing fetched)" dump "$target"
  refused 2 "devcfg: encode: $target: $message" encode seven.desc -o "$target"
  refused 2 "devcfg: export: $target: $message (nothing fetched)" export -o "$target" export.conf
done <<'TABLE'
link.bin|a symbolic link; only a regular file is replaced
folder|Is a directory; only a regular file is replaced
folder/|Is a directory; only a regular file is replaced
/dev/null|a character device; only a regular file is replaced
TABLE

# Outputs that cannot be replaced, refused before the fetch with exit 2, the file and its
# folder as they were: a missing folder; a write-protected file (0444, 0400), for root as for
# its owner (a golden backup made read-only is kept; the shell's > and cp refuse it too); and,
# run as another user (nobody, when the test runs as root): a folder they may not write,
# another user's file in a folder with the sticky bit, a file whose group is not one of theirs
# (a new file could not keep it, nor its setgid bit). A file of their own group keeps both.
printf '7 seven 7\n' >seven.desc
as_caller() { devcfg "$@"; }
as_nobody() { sim_under setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$DEVCFG" "$@"; }
mkdir shared closed sticky
zeros 5 | tee shared/r444.bin shared/r400.bin shared/other-group.bin shared/own-group.bin closed/old.bin sticky/roots.bin shared/linked.bin >/dev/null
ln shared/linked.bin shared/other-name.bin
chmod 444 shared/r444.bin
chmod 400 shared/r400.bin
chmod 666 sticky/roots.bin
chmod 1777 sticky
callers=as_caller
if [ "$(id -u)" = 0 ]; then
  chown -R nobody:nogroup shared
  chgrp root shared/other-group.bin
  chmod 2775 shared/other-group.bin shared/own-group.bin
  zeros 5 >sticky/nobodys.bin
  chown nobody:nogroup sticky/nobodys.bin
  chmod 666 sticky/nobodys.bin
  chmod o+x .
  callers="as_caller as_nobody"
fi
for caller in $callers; do
  while IFS='|' read -r who target message; do
    [ "$who" = any ] || [ "$who" = $caller ] || { [ "$who" = as_root ] && [ $caller = as_caller ] && [ "$(id -u)" = 0 ]; } || continue
    files_before=$(ls -lA "$(dirname "$target")" 2>&1 || true)
    for args in "dump $target" "encode seven.desc -o $target" "export export.conf -o $target"; do
      run $caller $args
      expect "$caller: $args: exit status" 2 "$rc"
      expect "$caller: $args: message" "devcfg: ${args%% *}: $message$([ "${args%% *}" != encode ] && echo ' (nothing fetched)')" "$err"
      expect "$caller: $args: the folder" "$files_before" "$(ls -lA "$(dirname "$target")" 2>&1 || true)"
    done
  done <<'TABLE'
any|missing/backup.bin|missing: No such file or directory (the folder of missing/backup.bin)
any|seven.desc/backup.bin|seven.desc: Not a directory (the folder of seven.desc/backup.bin)
any|shared/r444.bin|shared/r444.bin: write-protected (mode 0444); it is not replaced
any|shared/r400.bin|shared/r400.bin: write-protected (mode 0400); it is not replaced
as_nobody|closed/new.bin|closed: Permission denied (no file can be made in the folder of closed/new.bin)
as_nobody|closed/old.bin|closed: Permission denied (no file can be made in the folder of closed/old.bin)
as_nobody|sticky/roots.bin|sticky/roots.bin: another user's file in a folder with the sticky bit; only its owner may replace it
as_root|sticky/nobodys.bin|sticky/nobodys.bin: another user's file in a folder with the sticky bit; only its owner may replace it
any|shared/linked.bin|shared/linked.bin: it has 2 names (hard links), which a new file in its place would part; it is not replaced
as_nobody|shared/other-group.bin|shared/other-group.bin: its group 0 is not one of the caller's, so a new file could not keep it (nor its setgid bit); it is not replaced
TABLE
done
if [ "$(id -u)" = 0 ]; then
  run as_nobody encode seven.desc -o shared/own-group.bin
  expect_run "encode over a file of the caller's group" 0 "" ""
  expect "the file of the caller's group: owner, group and mode" "nobody nogroup 2775" "$(stat -c '%U %G %a' shared/own-group.bin)"
else
  echo "skipped: outputs refused to another user (needs root)"
fi

# A name of standard output, or of another descriptor of the process, is none of a file: -
# is standard output (root and another user alike, who may not write /dev).
for target in /dev/stdout /dev/fd/1 /proc/self/fd/1 /dev/stderr; do
  for caller in $callers; do
    for args in "dump $target" "encode seven.desc -o $target"; do
      run $caller $args
      expect_run "$caller: $args" 2 "" "devcfg: ${args%% *}: $target: a name of one of the process's own descriptors, which is not replaced; - is standard output$([ "${args%% *}" = dump ] && echo ' (nothing fetched)')"
    done
  done
done
expect "the other name of linked.bin" "$(zeros 5 | od -An -tx1)" "$(od -An -tx1 shared/other-name.bin)"

# A run stopped by SIGINT, SIGTERM or SIGHUP while it writes its output (here: waiting in the
# fsync of the new file) removes the new file and ends with the signal's status; the output
# is as it was.
echo precious >kept.bin
for args in "dump kept.bin" "encode seven.desc -o kept.bin" "export -o kept.bin export.conf"; do
  for signal in INT TERM HUP; do
    rm -f "$scratch/fsyncs"
    DEVCFG_SPY_LOG="$scratch/fsyncs" DEVCFG_SPY_FSYNC_WAITS=/.devcfg- SIM="$SPY:$SIM" sim_job "$DEVCFG" $args
    writer=$!
    until grep -q '/\.devcfg-' "$scratch/fsyncs" 2>/dev/null || ! kill -0 $writer 2>/dev/null; do sleep 0.01; done
    # A dump has let go of the lock before it writes its file: a restore (which takes the
    # lock as a write does, and here sends nothing) gets in at once.
    if [ "$args" = "dump kept.bin" ] && [ $signal = INT ]; then
      cp $area same.bin
      run devcfg --wait 0 restore same.bin
      expect_run "a restore while a dump syncs its file" 0 "the device holds this image already; nothing sent" ""
    fi
    stopped_by $signal $writer "$args stopped by SIG$signal"
    expect "$args stopped by SIG$signal: temporary files" "" "$(ls -A | grep '^\.devcfg-' || true)"
    expect "$args stopped by SIG$signal: the output" precious "$(cat kept.bin)"
  done
done

# erase: 64 zero bytes in the slot, the other 31 as they were.
succeeds 'slot 3 erased (it held: ok "abc" 1 -2 258)' erase 3
expect "erased slot" "$(zeros 64 | od -An -v -tx1 | tr -d ' \n')" "$(slot_hex $area 3)"
for slot in 0 1 2 4 30 31; do
  expect "slot $slot after the erase of slot 3" "$(slot_hex backup.bin $slot)" "$(slot_hex $area $slot)"
done
succeeds "slot 3 is empty already; nothing sent" erase 3

# restore: what changes, then the image on the device, verified.
succeeds 'slot  3: empty -> ok "abc" 1 -2 258
restored: slot(s) 3 changed and verified' restore backup.bin
expect_same_file "restore" backup.bin $area
succeeds "the device holds this image already; nothing sent" restore backup.bin
zeros 2048 >blank.bin
run devcfg restore - <blank.bin
expect_run "restore - of an empty image" 0 'slot  0: ok "board_rev" 3 1 -> empty
slot  3: ok "abc" 1 -2 258 -> empty
slot 31: ok "last" -1 -> empty
restored: slot(s) 0, 3, 31 changed and verified' ""
expect_same_file "restore of an empty image" blank.bin $area

# A slot that is neither empty nor a block a read accepts: refused, unless --force.
cp backup.bin broken.bin
set_byte broken.bin $((3 * 64 + 20)) 0a
succeeds "" encode -o none.bin - <<<'{"slots": [{"slot": 9, "state": "no entry 0", "name": "x"}]}'
dd if=none.bin of=broken.bin bs=64 skip=9 seek=9 count=1 conv=notrunc status=none
refused 2 'devcfg: broken.bin: slot 3 holds no block a slot read accepts: checksum mismatch "abc" 10 -2 258
devcfg: broken.bin: slot 9 holds no block a slot read accepts: no entry 0 "x"
devcfg: restore refused: 2 slot(s) neither empty nor a valid block (--force restores them as they are)' restore broken.bin
run devcfg restore --force broken.bin
expect "restore --force: exit status" 0 "$rc"
expect_same_file "restore --force" broken.bin $area
zeros 2047 >short.bin
refused 2 "devcfg: short.bin: 2047 bytes, an area image is exactly 2048" restore short.bin

# encode: decode --json read back gives the same bytes for every slot the codec builds (here
# all of them: ok, empty and no entry 0 blocks) ...
run devcfg restore backup.bin
expect "restore of the backup: exit status" 0 "$rc"
dd if=none.bin of=$area bs=64 skip=9 seek=9 count=1 conv=notrunc status=none
devcfg dump full.bin
run devcfg decode --json full.bin
cp "$scratch/out" full.json
succeeds "" encode full.json -o again.bin
expect_same_file "encode of decode --json" full.bin again.bin
run_with_stdout again2.bin devcfg encode - <full.json
expect_same_file "encode - to standard output" full.bin again2.bin

# ... and the line format, for provisioning: the image is restored and read back.
cat >lines.txt <<'DESC'
# bring-up values
0 board_rev 3 1
5 "audio gain" -12 0 7   # a quoted name with a space
DESC
succeeds "" encode lines.txt -o lines.bin
run devcfg decode lines.bin
expect "decode of an encoded line description" '   0  ok                 "board_rev"             2  3 1
   1  empty
   2  empty
   3  empty
   4  empty
   5  ok                 "audio gain"            3  -12 0 7' "$(sed -n 2,7p <<<"$out")"
run devcfg restore lines.bin
expect "restore of an encoded image: exit status" 0 "$rc"
succeeds "-12 0 7" read 5

# Under faults: a failed fetch or send leaves the area as it was and writes no file; a failed
# verification after a send says so (the area holds what was sent).
# with_faults FAULTS RC LINE ARGS...: with DEVCFG_SIM_FAULTS=FAULTS devcfg ARGS exits with RC,
# its last line on stderr is exactly LINE, and no file appears in the folder.
with_faults() {
  local faults=$1 want_rc=$2 line=$3
  shift 3
  local files_before
  files_before=$(ls -A)
  DEVCFG_SIM_FAULTS=$faults run devcfg "$@"
  expect "devcfg $* with faults $faults: exit status" "$want_rc" "$rc"
  expect "devcfg $* with faults $faults: message" "$line" "$(tail -n 1 <<<"$err")"
  expect "devcfg $* with faults $faults: files" "$files_before" "$(ls -A)"
}
refused_driver="the driver refused the request: Input/output error"
status_failed="the driver failed the request with status -5"
cp $area start.bin
for fault in 2:open 2:ioctl 2:status; do
  case $fault in
  2:open) why="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error" ;;
  2:ioctl) why=$refused_driver ;;
  2:status) why=$status_failed ;;
  esac
  with_faults $fault 1 "devcfg: dump: fetching the area failed: $why (nothing written)" dump new.bin
  with_faults $fault 1 "devcfg: erase: fetching the area failed: $why" erase 0
  with_faults $fault 1 "devcfg: restore: fetching the area failed: $why" restore blank.bin
  expect_same_file "area after $fault" start.bin $area
done
for fault in 3:ioctl 3:status; do
  why=$([ $fault = 3:ioctl ] && echo "$refused_driver" || echo "$status_failed")
  with_faults $fault 1 "devcfg: erase: sending the area failed: $why; fetched again, the device holds the old area" erase 0
  with_faults $fault 1 "devcfg: restore: sending the area failed: $why; fetched again, the device holds the old area" restore blank.bin
  expect_same_file "area after $fault" start.bin $area
done
# A lost send: the driver reports the area stored but keeps the old one.
cp start.bin $area
with_faults 3:drop 1 "devcfg: erase: the area was sent, but fetched again, the device holds the old area" erase 0
with_faults 3:drop 1 "devcfg: restore: the area was sent, but fetched again, the device holds the old area" restore blank.bin
expect_same_file "area after lost sends" start.bin $area
# A lost answer: the driver stores the area but reports the send failed.
with_faults 3:noack 1 "devcfg: erase: sending the area failed: $status_failed; fetched again, the device holds the new area all the same" erase 0
expect "slot 0 after an erase whose answer was lost" "$(slot_hex blank.bin 0)" "$(slot_hex $area 0)"
cp start.bin $area
with_faults 3:noack 1 "devcfg: restore: sending the area failed: $status_failed; fetched again, the device holds the new area all the same" restore blank.bin
expect_same_file "area after a restore whose answer was lost" blank.bin $area
cp start.bin $area
with_faults 4:ioctl 1 "devcfg: erase: the area was sent, but fetching it again to verify failed: $refused_driver" erase 0
expect "slot 0 after an erase whose verification failed" "$(slot_hex blank.bin 0)" "$(slot_hex $area 0)"
with_faults 4:status 1 "devcfg: restore: the area was sent, but fetching it again to verify failed: $status_failed" restore blank.bin
expect_same_file "area after a restore whose verification failed" blank.bin $area

# From here on the area holds slots 0, 3, 5 and 31.
cp start.bin $area
succeeds "" write 3 abc 1 -2 258
succeeds "" write 31 last -1
cp $area known.bin

# A failed send whose fetch after it fails too: what the device holds is unknown.
with_faults 3:ioctl,4:open 1 "devcfg: erase: sending the area failed: $refused_driver; what the device holds is unknown: fetching the area again failed: the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error" erase 0
expect_same_file "area after a failed send and fetch" known.bin $area

# Every slot is checked, the last one too: an image whose only fault is in slot 31 is refused,
# and a send lost only in slot 31 (or slot 0) fails the verification.
cp blank.bin last-broken.bin
set_byte last-broken.bin $((31 * 64)) cc
refused 2 'devcfg: last-broken.bin: slot 31 holds no block a slot read accepts: checksum mismatch ""
devcfg: restore refused: 1 slot(s) neither empty nor a valid block (--force restores them as they are)' restore last-broken.bin
cp known.bin only31.bin
zeros 64 | dd of=only31.bin bs=64 seek=31 conv=notrunc status=none
for slot in 31 0; do
  with_faults 3:drop 1 "devcfg: erase: the area was sent, but fetched again, the device holds the old area" erase $slot
done
with_faults 3:drop 1 "devcfg: restore: the area was sent, but fetched again, the device holds the old area" restore only31.bin
expect_same_file "area after lost sends of slot 31" known.bin $area
succeeds 'slot 31: ok "last" -1 -> empty
restored: slot(s) 31 changed and verified' restore only31.bin
succeeds 'slot 31: empty -> ok "last" -1
restored: slot(s) 31 changed and verified' restore known.bin

# A change that the state, name and values do not show says what differs.
cp $area hidden.bin
set_byte hidden.bin $((3 * 64 + 17)) 09
set_byte hidden.bin $((3 * 64 + 50)) 01
set_byte hidden.bin $((3 * 64 + 52)) 01
fix_crc hidden.bin 3
cp $area count.bin
set_byte count.bin $((3 * 64 + 17)) 09
fix_crc count.bin 3
while IFS='|' read -r image change; do
  succeeds "slot  3: ok \"abc\" 1 -2 258 -> ok \"abc\" 1 -2 258$change
restored: slot(s) 3 changed and verified" restore $image
  succeeds "" write 3 abc 1 -2 258
done <<'TABLE'
hidden.bin| (the count byte 3 -> 9) (bytes 50 to 52 of the block differ)
count.bin| (the count byte 3 -> 9)
TABLE

# Two blocks that differ only in their CRC byte (both a checksum mismatch).
for crc in 01 02; do
  cp $area crc$crc.bin
  set_byte crc$crc.bin $((3 * 64 + 63)) $crc
done
run devcfg restore --force crc01.bin
expect "restore of a checksum mismatch: exit status" 0 "$rc"
run devcfg restore --force crc02.bin
expect "restore of another CRC byte" 'slot  3: checksum mismatch "abc" 1 -2 258 -> checksum mismatch "abc" 1 -2 258 (the CRC byte 1 -> 2)
restored: slot(s) 3 changed and verified' "$out"
succeeds "" write 3 abc 1 -2 258

# apply: the slots a description names, the others as the device holds them, in one fetch and
# one send, verified by a fetch.
cat >provision.txt <<'DESC'
0 board_rev 4 2    # changed
3 abc 1 -2 258     # as it is
30 serial 12345    # new
DESC
succeeds 'slot  0: ok "board_rev" 3 1 -> ok "board_rev" 4 2
slot 30: empty -> ok "serial" 12345
dry run: 2 slot(s) would change; nothing sent' apply --dry-run provision.txt
expect_same_file "area after a dry run" known.bin $area
run devcfg -v apply provision.txt
expect "apply: exit status" 0 "$rc"
expect "apply: what it prints" 'slot  0: ok "board_rev" 3 1 -> ok "board_rev" 4 2
slot 30: empty -> ok "serial" 12345
applied: slot(s) 0, 30 changed and verified' "$out"
expect "apply: its transfers" "I $(log_line TRANSFER_DONE 0 0)
I $(log_line TRANSFER_DONE 1 0)
I $(log_line TRANSFER_DONE 0 0)" "$err"
succeeds "4 2" read 0
succeeds "12345" read 30
for slot in 1 2 3 4 5 6 29 31; do
  expect "slot $slot after apply" "$(slot_hex known.bin $slot)" "$(slot_hex $area $slot)"
done
succeeds "the device holds these slots already; nothing sent" apply provision.txt
# JSON too, where "empty" erases a slot; - is standard input.
run devcfg apply - <<<'{"slots": [{"slot": 30, "state": "empty"}, {"slot": 31, "name": "last", "values": [-1]}]}'
expect_run "apply of JSON" 0 'slot 30: ok "serial" 12345 -> empty
applied: slot(s) 30 changed and verified' ""

# Bad input sends nothing (and fetches nothing: without a node a fetch fails with status 1).
cp $area applied.bin
printf '3 abc 1\n3 abc 2\n' >twice.txt
printf '%s' '{"slots": [{"slot": 9, "state": "no entry 0", "name": "x"}, {"slot": 10, "values": [1]}]}' >unreadable.json
printf '{"slots": []}' >nothing.json
while IFS='|' read -r desc message; do
  refused 2 "$(printf '%b' "$message")" apply $desc
  run without_sim "$DEVCFG" apply $desc
  expect "apply $desc without a node: exit status" 2 "$rc"
done <<'TABLE'
twice.txt|devcfg: twice.txt: line 2, column 1: slot 3 is described twice (first on line 1)
missing.txt|devcfg: missing.txt: No such file or directory
unreadable.json|devcfg: unreadable.json: slot 9 would hold no block a slot read accepts: no entry 0 "x"\ndevcfg: apply refused: 1 slot(s) neither empty nor a valid block (nothing sent)
nothing.json|devcfg: nothing.json: the description names no slot (nothing to apply)
TABLE
expect_same_file "area after refused applies" applied.bin $area
# A failed send says what the device holds.
with_faults 3:ioctl 1 "devcfg: apply: sending the area failed: $refused_driver; fetched again, the device holds the old area" apply provision.txt
with_faults 2:status 1 "devcfg: apply: fetching the area failed: $status_failed" apply provision.txt
with_faults 3:drop 1 "devcfg: apply: the area was sent, but fetched again, the device holds the old area" apply provision.txt
expect_same_file "area after failed applies" applied.bin $area

# Only the slots changed are verified: a write of another process that lands in slot 5 after
# the send (the fetch that verifies reads it) is no failure of apply.
printf '1 racer 9\n' >race.txt
run devcfg apply race.txt
cp $area raced.bin
dd if=$area of=raced.bin bs=64 skip=3 seek=5 count=1 conv=notrunc status=none
cp applied.bin $area
DEVCFG_SPY_CHANGES=$PWD/$area DEVCFG_SPY_CHANGED_TO=$PWD/raced.bin SIM="$SPY:$SIM" run devcfg apply race.txt
expect_run "apply with another write after its send" 0 'slot  1: empty -> ok "racer" 9
applied: slot(s) 1 changed and verified' ""

finish
