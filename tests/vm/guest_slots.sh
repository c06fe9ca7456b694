# Write, read, erase, dump, restore and list through devcfg and through the slot calls, on the
# node: the area file holds exactly the blocks the codec builds, and each way reads what the
# other wrote.
. /opt/devcfg/tests/harness.sh
start_node || exit 1

# The block of {1, -2, 258} under "abc", as the codec's own tests know it byte for byte.
abc=cc556162630000000000000000000000c003c50401000000c504feffffffc504020100000000000000000000000000000000000000000000000000000000005b

run vm_slots write 3 abc 1 -2 258
expect "slot call write 3" 0 "$rc"
expect "area after the slot call's write" "3 $abc" "$(slots $guest_area)"
run devcfg read 3
expect_run "devcfg read 3" 0 "1 -2 258" ""

run devcfg write 5 panel 7 -8
expect_run "devcfg write 5" 0 "" ""
panel=$(block_hex panel 7 -8)
expect "area after devcfg's write" "3 $abc
5 $panel" "$(slots $guest_area)"
run vm_slots read 5
expect_run "slot call read 5" 0 "read_dev_params 2: 7 -8" "$err"
expect "slot call read 5: errors" "" "$errors"

run devcfg dump /tmp/backup.bin
expect_run "devcfg dump" 0 "" ""
expect "dumped area" "$(hex $guest_area)" "$(hex /tmp/backup.bin)"

run devcfg erase 3
expect_run "devcfg erase 3" 0 'slot 3 erased (it held: ok "abc" 1 -2 258)' ""
expect "area after the erase" "5 $panel" "$(slots $guest_area)"
run vm_slots read 3
expect_run "slot call read of the erased slot" 1 "read_dev_params -1:" "$err"
expect "slot call read of the erased slot: errors" "E $(log_line HEADER_ERROR -1)" "$errors"

run devcfg restore /tmp/backup.bin
expect "devcfg restore" 0 "$rc"
expect "area after the restore" "3 $abc
5 $panel" "$(slots $guest_area)"
run vm_slots read 3
expect_run "slot call read of the restored slot" 0 "read_dev_params 3: 1 -2 258" "$err"
expect "slot call read of the restored slot: errors" "" "$errors"

# list: every slot from one fetch, as decode prints a dump of the area; read and erase reach a
# slot by the name it holds.
run devcfg list --no-empty
expect_run "devcfg list --no-empty" 0 'SLOT  STATE              NAME                COUNT  VALUES
   3  ok                 "abc"                   3  1 -2 258
   5  ok                 "panel"                 2  7 -8' ""
devcfg dump /tmp/now.bin
run devcfg list --json
expect_run "devcfg list --json" 0 "$(devcfg decode --json /tmp/now.bin)" ""
run devcfg read -l name:panel
expect_run "devcfg read -l name:panel" 0 "panel=7 -8" ""
run devcfg erase name:panel
expect_run "devcfg erase name:panel" 0 'slot 5 erased (it held: ok "panel" 7 -8)' ""
expect "area after the erase by name" "3 $abc" "$(slots $guest_area)"

finish
