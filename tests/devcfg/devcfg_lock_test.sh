#!/usr/bin/env bash
# devcfg's lock on the control node: runs started together on one area never undo each other's
# writes (devcfg beside devcfg, apply beside a loop of writes, beside a program that takes the
# same lock); a run waits a bounded time for another's lock, says so and fails; a shared lock
# lets reads through; each area of the simulator has its own lock; Ctrl-C ends the wait. Under
# the simulator the lock holds however the node's descriptor was had: on descriptor 0, in a
# shell that passes it on to the programs it runs, and a holder whose node file was removed
# meanwhile can no longer write.
source "$(dirname "$0")/../doubles/harness.sh"

# The example program that takes the lock around its write (its log lines are not checked).
locker() { with_sim "$LOCK_EXAMPLE" "$@" 2>/dev/null; }
# sim_exec PROG ARGS...: becomes PROG with the simulator preloaded (through the emulator on a
# cross build), so that the caller's pid is PROG's.
sim_exec() {
  export LD_PRELOAD=$SIM
  [ ${#emulator[@]} -eq 0 ] || { unset LD_PRELOAD; exec "${emulator[@]}" -E "LD_PRELOAD=$SIM" "$@"; }
  exec "$@"
}
# A long wait, so that a busy machine (or qemu-arm) does not make the runs give up: the
# waiting is what is tested here, not its bound.
long="--wait 600"

# expect_slots WHAT FILE SLOT:VALUE...: each SLOT of the area FILE holds a block "wSLOT" with
# VALUE as its one value.
expect_slots() {
  local what=$1 file=$2 pair table
  shift 2
  table=$("${emulator[@]}" "$DEVCFG" decode "$file")
  for pair in "$@"; do
    grep -qE "^ +${pair%%:*}  ok +\"w${pair%%:*}\" +1  ${pair#*:}\$" <<<"$table" ||
      fail "$what: slot ${pair%%:*} does not hold \"w${pair%%:*}\" ${pair#*:}: $(grep -E "^ +${pair%%:*} " <<<"$table")"
  done
}

# Sixteen writes to sixteen slots, started together, in rounds: every write exits 0 and is kept.
for round in $(seq 20); do
  pids=()
  for slot in $(seq 0 15); do
    devcfg --wait 600 write $slot w$slot $round &
    pids+=($!)
  done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  expect "round $round: writes that failed" 0 "$failed"
  expect_slots "round $round" devcfg-area.bin $(for s in $(seq 0 15); do echo $s:$round; done)
done

# An apply beside a loop of writes to other slots: the apply's slots and every write are kept.
for round in $(seq 20); do
  printf '%s\n' "$(for s in 16 17 18 19; do echo "$s w$s $round"; done)" >apply.txt
  (for s in 20 21 22 23 24 25; do devcfg --wait 600 write $s w$s $round || exit 1; done) &
  writes=$!
  run devcfg $long apply apply.txt
  expect "round $round: apply" 0 "$rc"
  wait $writes || fail "round $round: a write beside the apply failed"
  expect_slots "apply, round $round" devcfg-area.bin $(for s in $(seq 16 25); do echo $s:$round; done)
done

# A program that links the library and takes the same lock, beside devcfg runs.
for round in 1 2 3; do
  pids=()
  for slot in 26 27 28; do devcfg $long write $slot w$slot $round & pids+=($!); done
  for slot in 29 30 31; do locker $slot w$slot $round & pids+=($!); done
  failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  expect "beside the example, round $round: writes that failed" 0 "$failed"
  expect_slots "beside the example, round $round" devcfg-area.bin $(for s in $(seq 26 31); do echo $s:$round; done)
done

# A writer gets in within its wait while eight readers loop, each fetch slowed to 20-200 ms (a
# monitoring script on a slow device): readers that come after a waiting writer wait behind it.
# A reader's own wait is long: a reader that gave up would be no fault, and would stop the
# stream the writer must get through.
readers=()
for reader in $(seq 8); do
  (while [ ! -e stop-readers ]; do
    DEVCFG_SPY_IOCTL_DELAY_MS=20-200 SIM="$SPY:$SIM" devcfg $long list >/dev/null || echo "reader $reader failed" >>reader-failures
  done) &
  readers+=($!)
done
got_in=0
for round in $(seq 20); do
  run devcfg --wait 5 write 26 w26 $round
  [ "$rc" -eq 0 ] && got_in=$((got_in + 1)) || echo "round $round: $err" >&2
done
# The example program takes the lock in the same order, and gets in as well.
example_in=0
for round in $(seq 5); do
  locker 27 w27 $round && example_in=$((example_in + 1))
done
touch stop-readers
for pid in "${readers[@]}"; do wait "$pid"; done
rm -f stop-readers
expect "writes with --wait 5 that got in beside 8 slowed readers, of 20" 20 "$got_in"
expect "writes of the example that got in beside 8 slowed readers, of 5" 5 "$example_in"
expect_slots "the example's write beside the readers" devcfg-area.bin 27:5
expect "readers that failed beside the writer" "" "$(cat reader-failures 2>/dev/null)"
expect_slots "after the writer beside the readers" devcfg-area.bin 26:20

# hold KIND: another process holds the node's lock (shared, or ex: exclusive) until release.
holder=""
hold() {
  coproc HOLDER { sim_exec "$PROBE" hold /dev/qv_rpmb_ctl 600 "$@"; }
  holder=$HOLDER_PID
  local line
  read -r line <&"${HOLDER[0]}"
  [ "$line" = held ] || fail "the probe did not take the lock"
}
release() { kill "$holder"; wait "$holder" 2>/dev/null || true; }

cp devcfg-area.bin before.bin
# What a run that did not get the lock says: who holds it, and how.
held_by() { echo "another program holds the area's lock ($1; waited ${2:-0} s for it on /dev/qv_rpmb_ctl; --wait SECONDS waits longer)"; }
held=$(held_by exclusive)
hold ex
while IFS='|' read -r args line; do
  refused 1 "devcfg: $line" --wait 0 $args
done <<TABLE
read 3|read: $held
write 3 new 1|write: $held
erase 3|erase: $held
dump backup.bin|dump: $held
restore before.bin|restore: $held
apply apply.txt|apply: $held
apply --dry-run apply.txt|apply: $held
list|list: $held
list --json --no-empty|list: $held
read -l name:abc|read: $held
erase name:abc|erase: $held
write name:abc 1|write: $held
list -l|list: $held
TABLE
run devcfg --wait 0 read --json 3
expect_run "read --json while the lock is held" 1 "{\"slot\": 3, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$held\"}" "devcfg: read: $held"
run devcfg --wait 0 read --json name:abc
expect_run "read --json by name while the lock is held" 1 "{\"slot\": null, \"state\": \"unknown\", \"result\": -1, \"name\": null, \"count\": null, \"values\": [], \"reason\": \"$held\"}" "devcfg: read: $held"
# The example waits a bounded time too (5 s), and says so.
run with_sim "$LOCK_EXAMPLE" 3 new 1
expect "the example while the lock is held" "1|devcfg_lock_example: another program holds the lock on /dev/qv_rpmb_ctl (waited 5 s)" \
  "$rc|$(grep -v '^devcfg_lib\|^$' <<<"$err")"
run devcfg --wait 1 write 3 new 1
expect_run "a write waiting 1 s" 1 "" "devcfg: write: $(held_by exclusive 1)"
expect_same_file "the area after runs refused by the lock" before.bin devcfg-area.bin
# The offline commands take no lock.
run devcfg decode before.bin
expect "decode while the lock is held" 0 "$rc"
# The completion asks the device for its names with a short wait for the lock: while another
# run holds it, the slot numbers alone, and no word on stderr.
printf '#!/usr/bin/env bash\n%s\nwith_sim %q "$@"\n' "$(declare -f with_sim)" "$DEVCFG" >"$scratch/devcfg"
chmod +x "$scratch/devcfg"
run bash -c 'source "$1"; COMP_WORDS=("$2" read ""); COMP_CWORD=2; _devcfg; printf "%s\n" "${COMPREPLY[@]}"' complete \
  "$SOURCE/tools/devcfg/devcfg.bash" "$scratch/devcfg"
expect_run "completion of read while the lock is held" 0 "$(printf '%s\n' {0..31})" ""

# Ctrl-C (and SIGTERM) end the wait at once, with the signal's status, while the lock is still
# held; the area is as it was.
for signal in INT TERM; do
  # A list waits for the lock as a write does.
  args="write 3 new 1"
  [ $signal = TERM ] && args="list --json"
  sim_job "$DEVCFG" --wait 3600 $args 2>/dev/null
  waiting=$!
  # It has opened the node once the simulator made the node's file: it is waiting.
  until [ -n "$(ls /proc/$waiting/fd -l 2>/dev/null | grep -F devcfg-area.bin.node)" ] || ! kill -0 $waiting 2>/dev/null; do sleep 0.01; done
  stopped_by $signal $waiting "SIG$signal during the wait"
  kill -0 "$holder" || fail "SIG$signal during the wait: the holder is gone"
done
expect_same_file "the area after the signals" before.bin devcfg-area.bin
release

# A shared lock lets reads and dumps through, not changes.
hold
succeeds "$(devcfg read 3)" --wait 0 read 3
succeeds "" --wait 0 dump shared.bin
succeeds "$(devcfg decode shared.bin)" --wait 0 list
refused 1 "devcfg: erase: $(held_by shared)" --wait 0 erase name:new
refused 1 "devcfg: write: $(held_by shared)" --wait 0 write name:new 2
echo "16 w16 7" >seven.txt
run devcfg --wait 0 apply --dry-run seven.txt
expect "apply --dry-run under a shared lock" 0 "$rc"
refused 1 "devcfg: write: $(held_by shared)" --wait 0 write 3 new 1
# Another area has a lock of its own.
DEVCFG_SIM_AREA=$PWD/other.bin succeeds "" --wait 0 write 3 other 1
# A writer that waits keeps new reads out: they say so; once the shared lock is let go, the
# writer gets in.
sim_job "$DEVCFG" --wait 600 write 3 queued 1 2>writer.err
writer=$!
for try in $(seq 500); do
  run devcfg --wait 0 read 3
  [ "$rc" -eq 0 ] || break
  sleep 0.01
done
expect_run "a read behind a waiting writer" 1 "" "devcfg: read: another program waits for the area's lock to change the area, and reads wait behind it (waited 0 s for it on /dev/qv_rpmb_ctl; --wait SECONDS waits longer)"
release
wait $writer
expect "the waiting writer, once the shared lock is let go" "0 " "$? $(cat writer.err)"
succeeds "" --wait 0 write 3 new 1

# area_probe lock takes the lock through the code devcfg takes it with, for a program outside
# it (scripts/vm) to hold as a writer does.
coproc LOCKER { sim_exec "$PROBE" lock /dev/qv_rpmb_ctl 5 ex; }
read -r line <&"${LOCKER[0]}"
expect "area_probe lock ex" held "$line"
refused 1 "devcfg: read: $held" --wait 0 read 3
kill "$LOCKER_PID"
wait "$LOCKER_PID" 2>/dev/null || true

# The node's lock held on descriptor 0 (the holder closed it, so the node landed there).
coproc HOLDER { sim_exec "$PROBE" hold-fd0 /dev/qv_rpmb_ctl 600; }
holder=$HOLDER_PID
read -r line <&"${HOLDER[0]}"
expect "the holder on descriptor 0" "held on 0" "$line"
refused 1 "devcfg: list: $held" --wait 0 list
release

# A shell that opens the node and locks it with flock(1) (a program it starts with the
# descriptor) keeps devcfg out while the descriptor is open (here: in the sleep it becomes).
if [ ${#emulator[@]} -eq 0 ]; then
  coproc HOLDER { LD_PRELOAD=$SIM exec bash -c 'exec 9<>/dev/qv_rpmb_ctl && flock 9 && echo held && exec sleep 600'; }
  holder=$HOLDER_PID
  read -r line <&"${HOLDER[0]}"
  expect "the shell's lock" held "$line"
  refused 1 "devcfg: write: $held" --wait 0 write 3 new 1
  release
  succeeds "" --wait 0 write 3 new 1
else
  echo "skipped: a shell's lock on the node (the shell is not the emulated build's)"
fi

# A holder whose node file is removed while it holds the lock: a run after it makes a new one
# and gets in (it cannot see the lock on a removed file), but the holder's write is then
# refused with a line, so the run's change stays.
# (Its input is a FIFO, its output a file: it ends as soon as it has answered.)
mkfifo "$scratch/go"
exec {go}<>"$scratch/go"
(sim_exec "$PROBE" locked-write 0x66 <&$go >"$scratch/holder.out" 2>"$scratch/holder.err") &
holder=$!
tries=0
until grep -qs held "$scratch/holder.out" || ! kill -0 $holder 2>/dev/null || [ $tries -ge 3000 ]; do
  sleep 0.01
  tries=$((tries + 1))
done
expect "the holder that writes later" held "$(cat "$scratch/holder.out")"
rm devcfg-area.bin.node
succeeds "" --wait 0 write 3 after 1
echo go >&$go
wait "$holder" || true
exec {go}>&-
expect "the write of a holder whose node file was removed" "ioctl -1 errno Input/output error status 0" "$(sed -n 2p "$scratch/holder.out")"
expect "the line for a holder whose node file was removed" "devcfg_sim: node file devcfg-area.bin.node was removed or replaced while the node was open, so a lock on it no longer keeps other processes out; the request fails (close the node and open it again)" "$(cat "$scratch/holder.err")"
succeeds "after=1" read -l 3

# The lock's open of the node is the run's first request: when it fails, nothing is fetched.
open_eio="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
cp devcfg-area.bin before.bin
DEVCFG_SIM_FAULTS=1:open run devcfg write 3 abc 1
expect_run "write whose lock cannot open the node" 1 "" "devcfg_sim: request 1: injected open failure
devcfg: write: $open_eio"
expect_same_file "the area after a lock that cannot open the node" before.bin devcfg-area.bin

# The example refuses what is not a slot, a name or a value, whole, before it takes the lock.
while IFS='|' read -r args message; do
  run with_sim "$LOCK_EXAMPLE" $args
  expect_run "the example given $args" 2 "" "devcfg_lock_example: $message"
done <<'TABLE'
12abc n 1|SLOT must be a number from 0 to 31, not '12abc'
32 n 1|SLOT must be a number from 0 to 31, not '32'
-1 n 1|SLOT must be a number from 0 to 31, not '-1'
3 n 1x|VALUE must be a signed 32-bit integer, not '1x'
3 n +1|VALUE must be a signed 32-bit integer, not '+1'
3 n 2147483648|VALUE must be a signed 32-bit integer, not '2147483648'
3 n 1 -|VALUE must be a signed 32-bit integer, not '-'
3 abcdefghijklmno 1|NAME must be at most 14 bytes (the library would cut it)
TABLE
expect_same_file "the area after the example's refusals" before.bin devcfg-area.bin

# --wait: a whole number of seconds, 0 to 3600, for the commands that talk to the device, as
# the next argument or after '='.
succeeds "$(devcfg read 3)" --wait=0 read 3
succeeds "$(devcfg read 3)" read --wait=3600 3
while IFS='|' read -r args line; do
  refused 2 "devcfg: $line" $args
done <<'TABLE'
--wait -1 read 3|--wait takes a whole number of seconds from 0 to 3600, not '-1'
--wait -0 read 3|--wait takes a whole number of seconds from 0 to 3600, not '-0'
--wait 3601 read 3|--wait takes a whole number of seconds from 0 to 3600, not '3601'
--wait 1.5 read 3|--wait takes a whole number of seconds from 0 to 3600, not '1.5'
--wait +1 read 3|--wait takes a whole number of seconds from 0 to 3600, not '+1'
--wait x read 3|--wait takes a whole number of seconds from 0 to 3600, not 'x'
read 3 --wait|--wait needs SECONDS
--wait= read 3|--wait takes a whole number of seconds from 0 to 3600, not ''
--wait=x read 3|--wait takes a whole number of seconds from 0 to 3600, not 'x'
--json=yes list|--json takes no value, not 'yes'
--verbose=2 list|--verbose takes no value, not '2'
--wait 1 decode before.bin|--wait applies to the commands that talk to the device only (read, write, erase, list, dump, restore, apply, export): decode takes no lock
TABLE

finish
