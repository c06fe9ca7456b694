#!/usr/bin/env bash
# The whole area: dump, erase, restore and encode, their round trips, the files they write,
# and under injected faults (a failed fetch or send writes nothing and leaves the area as it
# was).
source "$(dirname "$0")/harness.sh"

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
expect "dump leaves no temporary file" "backup.bin devcfg-area.bin devcfg-area.bin.lock stdout.bin" "$(echo *)"

# A file it replaces keeps its mode; what is not a regular file is not replaced, and nothing is
# written through a symlink.
zeros 5 >private.bin
chmod 600 private.bin
succeeds "" dump private.bin
expect_same_file "dump over a file" $area private.bin
expect "mode of a replaced file" 600 "$(stat -c %a private.bin)"
echo precious >target.txt
ln -s target.txt link.bin
refused 1 "devcfg: dump: link.bin: a symlink; only a regular file is replaced" dump link.bin
expect "symlink target" precious "$(cat target.txt)"
refused 1 "devcfg: dump: cannot create a temporary file beside missing/backup.bin: No such file or directory" dump missing/backup.bin
mkdir folder
refused 1 "devcfg: dump: folder: Is a directory; only a regular file is replaced" dump folder

# erase: 64 zero bytes in the slot, the other 31 as they were.
succeeds 'slot 3 erased (it held: ok "abc" 1 -2 258)' erase 3
expect "erased slot" "$(zeros 64 | od -An -v -tx1 | tr -d ' \n')" "$(slot_hex $area 3)"
for slot in 0 1 2 4 30 31; do
  expect "slot $slot after the erase of slot 3" "$(slot_hex backup.bin $slot)" "$(slot_hex $area $slot)"
done
succeeds "slot 3 is empty already; nothing sent" erase 3

# restore: what changes, then the image on the device, verified.
succeeds 'slot  3: empty -> ok "abc" 1 -2 258
restored: 1 slot(s) changed, verified' restore backup.bin
expect_same_file "restore" backup.bin $area
succeeds "the device holds this image already; nothing sent" restore backup.bin
zeros 2048 >blank.bin
run devcfg restore - <blank.bin
expect_run "restore - of an empty image" 0 'slot  0: ok "board_rev" 3 1 -> empty
slot  3: ok "abc" 1 -2 258 -> empty
slot 31: ok "last" -1 -> empty
restored: 3 slot(s) changed, verified' ""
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
for fault in 1:open 1:ioctl 1:status; do
  case $fault in
  1:open) why="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error" ;;
  1:ioctl) why=$refused_driver ;;
  1:status) why=$status_failed ;;
  esac
  with_faults $fault 1 "devcfg: dump: fetching the area failed: $why (nothing written)" dump new.bin
  with_faults $fault 1 "devcfg: erase: fetching the area failed: $why" erase 0
  with_faults $fault 1 "devcfg: restore: fetching the area failed: $why" restore blank.bin
  expect_same_file "area after $fault" start.bin $area
done
for fault in 2:ioctl 2:status; do
  why=$([ $fault = 2:ioctl ] && echo "$refused_driver" || echo "$status_failed")
  with_faults $fault 1 "devcfg: erase: sending the area failed: $why" erase 0
  with_faults $fault 1 "devcfg: restore: sending the area failed: $why" restore blank.bin
  expect_same_file "area after $fault" start.bin $area
done
# A lost send: the driver reports the area stored but keeps the old one.
cp start.bin $area
with_faults 2:drop 1 "devcfg: erase: the area was sent, but the device returns other bytes in slots 0" erase 0
with_faults 2:drop 1 "devcfg: restore: the area was sent, but the device returns other bytes in slots 0, 5" restore blank.bin
expect_same_file "area after lost sends" start.bin $area
with_faults 3:ioctl 1 "devcfg: erase: the area was sent, but fetching it again to verify failed: $refused_driver" erase 0
expect "slot 0 after an erase whose verification failed" "$(slot_hex blank.bin 0)" "$(slot_hex $area 0)"
with_faults 3:status 1 "devcfg: restore: the area was sent, but fetching it again to verify failed: $status_failed" restore blank.bin
expect_same_file "area after a restore whose verification failed" blank.bin $area

finish
