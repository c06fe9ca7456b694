#!/usr/bin/env bash
# The simulated node's area store, seen through the preload simulator: the names it makes
# beside the area (fixed in length: the longest area name that leaves room for them works
# for every write, a longer one is refused at once), the mode of a new area under the umask,
# the syncs that make a write durable, a failed read of the area reported as a failure, a
# lock wait interrupted by a signal, and no descriptor left open. The spy library
# (tests/doubles/io_spy.cpp), preloaded in front of the simulator, logs fsync and fails reads.
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
spied() { SIM="$SPY:$SIM" with_sim "$@"; }

# Names: 238 bytes leave room for the 17 of the temporary file (255 in all); every write of
# a burst works and only the area and its lock remain. One byte more is refused before
# anything is made.
name238=$(printf 'n%.0s' $(seq 238))
run env DEVCFG_SIM_AREA="$name238" bash -c "$(declare -f with_sim); with_sim \"\$PROBE\" fill 0x21 100 && with_sim \"\$PROBE\" check 1 0x21"
expect_run "a burst of writes to an area named with 238 bytes" 0 "" ""
expect "names beside the 238-byte area" "$name238 $name238.lock $name238.node" "$(echo "$name238"*)"
rm "$name238"*
name239=${name238}n
too_long="devcfg_sim: area file $name239: its name is 239 bytes, too long to leave room for the lock and temporary files beside it (at most 238 bytes here); refusing it"
DEVCFG_SIM_AREA=$name239 run probe check 1 0x00
expect_run "a read of an area named with 239 bytes" 1 "" "$too_long
area_probe: read 0 failed"
DEVCFG_SIM_AREA=$name239 run probe fill 0x21 1
expect_run "a write of an area named with 239 bytes" 1 "" "$too_long
area_probe: write 0 of 0x21 failed"
expect "files made for a 239-byte name" "" "$(ls -A)"

# A new area, its lock file and the node's file are the caller's alone (0600) whatever the
# umask: the area holds every slot, and whoever may read it may also hold its locks. Whether
# the first request reads or writes.
for case in "000 600" "022 600" "027 600" "077 600" "0200 600"; do
  read -r mask mode <<<"$case"
  for first in "check 1 0x00" "fill 0x21 1"; do
    rm -f $area*
    run bash -c "umask $mask && $(declare -f with_sim) && with_sim \"\$PROBE\" $first"
    expect_run "$first on a new area under umask $mask" 0 "" ""
    expect "modes after $first on a new area under umask $mask" "$mode $mode $mode" "$(stat -c %a $area $area.lock $area.node | tr '\n' ' ' | sed 's/ $//')"
  done
done

# Syncs: a write syncs its new file and then, after the rename, the folder; so does the
# creation of a new area (here by a read).
# synced WHAT LOG: the spy's LOG lists exactly the syncs of a new file beside the area, then
# of the folder.
synced() {
  expect "$1: syncs" "fsync $work/$area.tmp.N
fsync $work" "$(sed -E 's/\.tmp\.[0-9a-f]{12}$/.tmp.N/' "$2")"
}
rm -f $area* "$scratch/syncs"
DEVCFG_SPY_LOG=$scratch/syncs spied "$PROBE" check 1 0x00
synced "the creation of a new area" "$scratch/syncs"
rm "$scratch/syncs"
DEVCFG_SPY_LOG=$scratch/syncs spied "$PROBE" fill 0x42 1
synced "a write" "$scratch/syncs"
rm "$scratch/syncs"
DEVCFG_SPY_LOG=$scratch/syncs spied "$PROBE" check 1 0x42
expect "a read of an area: syncs" "" "$(cat "$scratch/syncs" 2>/dev/null)"

# A write stopped by SIGINT or SIGTERM while its new file is synced (the spy holds the fsync
# until the test lets it go) ends with the signal once the new area is in place: no temporary
# file is left. For a program that leaves the signal's action as it is (the probe), and for
# devcfg, whose own handler ends it.
for case in "INT PROBE fill 0x61 1" "TERM PROBE fill 0x62 1" "INT DEVCFG -q write 3 stopped 1"; do
  read -r signal program args <<<"$case"
  rm -f "$scratch/syncs" "$scratch/go"
  DEVCFG_SPY_LOG=$scratch/syncs DEVCFG_SPY_FSYNC_WAITS=$area.tmp. DEVCFG_SPY_FSYNC_UNTIL=$scratch/go SIM="$SPY:$SIM" \
    sim_job "${!program}" $args
  job=$!
  until grep -qs "$area.tmp." "$scratch/syncs" || ! kill -0 $job 2>/dev/null; do sleep 0.01; done
  kill -$signal $job
  sleep 0.1
  touch "$scratch/go"
  status=0
  wait $job || status=$?
  expect "$program $args stopped by SIG$signal: exit status" $((128 + $(kill -l $signal))) $status
  expect "$program $args stopped by SIG$signal: files beside the area" "$area $area.lock $area.node" "$(echo $area*)"
done
expect "the slot that the write stopped by a signal sent" "stopped=1" "$(devcfg read -l 3)"

# A write whose new file cannot be written (a full file system, an I/O error) fails, says which
# file and why, and leaves the area and the folder as they were.
probe fill 0x42 1
cp $area "$scratch/before"
for error in "ENOSPC No space left on device" "EIO Input/output error"; do
  read -r name reason <<<"$error"
  DEVCFG_SPY_WRITE_FAILS=$area.tmp. DEVCFG_SPY_WRITE_ERROR=$name run spied "$PROBE" fill 0x21 1
  err=$(sed -E 's/\.tmp\.[0-9a-f]{12}/.tmp.N/' <<<"$err")
  expect_run "a write whose new file fails with $name" 1 "" "devcfg_sim: cannot write $area.tmp.N: $reason
area_probe: write 0 of 0x21 failed"
  expect_same_file "the area after a write that failed with $name" "$scratch/before" $area
  expect "files beside the area after a write that failed with $name" "$area $area.lock $area.node" "$(echo $area*)"
done

# The folder is synced through a descriptor opened with O_DIRECTORY (never a FIFO or a device
# put in its place, which could block the request).
if command -v strace >/dev/null; then
  opens_traced "$scratch/opens" bash -c "$(declare -f with_sim); with_sim \"\$PROBE\" fill 0x42 1"
  folder_opens=$(grep -E 'openat\(AT_FDCWD, "\.", ' "$scratch/opens" || true)
  [ -n "$folder_opens" ] || fail "a write opened no folder to sync"
  expect "the opens of the folder to sync, without O_DIRECTORY" "" "$(grep -v O_DIRECTORY <<<"$folder_opens" || true)"
else
  echo "skipped: the flags of the folder's open (needs strace)"
fi

# Temporary names: pid and a count mixed with the clock, 24 bits of it that vary from write
# to write: across a burst of 40 writes every one of them is set in some name, and no name
# repeats.
rm -f "$scratch/syncs"
DEVCFG_SPY_LOG=$scratch/syncs spied "$PROBE" fill 0x42 40
names=$(sed -n -E 's/.*\.tmp\.([0-9a-f]{12})$/\1/p' "$scratch/syncs")
expect "temporary names in a burst of 40 writes" "40 40" "$(wc -l <<<"$names") $(sort -u <<<"$names" | wc -l)"
bits=0
for name in $names; do bits=$((bits | 0x${name:6})); done
expect "the varying bits of the temporary names" ffffff "$(printf %x $bits)"

# A first area file is linked into place (link() replaces nothing); when the link fails, the
# request fails and says why, and nothing is left beside it.
rm -f $area*
DEVCFG_SPY_LINK_FAILS=$area run spied "$PROBE" check 1 0x00
expect_run "a new area whose link fails" 1 "" "devcfg_sim: cannot create area file $area: Operation not permitted
area_probe: read 0 failed"
expect "files beside an area whose link failed" "$area.lock $area.node" "$(echo $(ls -A))"
probe fill 0x42 1

# A request that finds no lock file, while another request creates it between the two opens,
# opens the one the other created and is served.
rm $area.lock
DEVCFG_SPY_CREATED=$area.lock run spied "$PROBE" check 1 0x42
expect_run "a read whose lock file another request created meanwhile" 0 "" ""

# A request whose area file lands on descriptor 0 (freed by another thread, here by the spy
# once the lock file is open) is served like any other.
for request in "fill 0x43 1" "check 1 0x43"; do
  DEVCFG_SPY_FREES_STDIN=$area.lock run spied "$PROBE" $request
  expect_run "$request with the area on descriptor 0" 0 "" ""
done
probe fill 0x42 1

# A read of the area file that fails, or ends early, fails the request (the area is not
# served) and says why.
for case in "DEVCFG_SPY_READ_FAILS Input/output error" "DEVCFG_SPY_READ_ENDS file shrank"; do
  read -r variable reason <<<"$case"
  run env "$variable=$work/$area" bash -c "$(declare -f with_sim); SIM=\"\$SPY:\$SIM\" with_sim \"\$PROBE\" check 1 0x42"
  expect_run "a read request whose area read fails ($variable)" 1 "" "devcfg_sim: cannot read area file $area: $reason
area_probe: read 0 failed"
  run env "$variable=$work/$area" bash -c "$(declare -f with_sim); SIM=\"\$SPY:\$SIM\" with_sim \"\$DEVCFG\" -q read 0"
  expect "devcfg read whose area read fails ($variable): exit status and last line" \
    "1|devcfg: reading slot 0 failed (result -1): the driver failed the request" "$rc|$(tail -1 <<<"$err")"
done

# A read of the area that gets it in pieces asks each time for what is still missing, never
# for more than the area's room, and serves the whole area.
rm -f "$scratch/reads"
DEVCFG_SPY_READ_SHORT=$work/$area DEVCFG_SPY_LOG=$scratch/reads run spied "$PROBE" check 1 0x42
expect_run "a read of the area in pieces of 1000 bytes" 0 "" ""
expect "the sizes asked by a read of the area in pieces" "read 2048
read 1048
read 48" "$(cat "$scratch/reads")"

# A signal while a request waits for the lock interrupts the wait; the request goes on
# waiting and is served once the lock is free. The test holds the lock (opened read-only, as
# any user who may read the lock file can), signals the probe once it has its handler, sees
# the signal arrive, then lets go.
exec {holder}<$area.lock
flock -x "$holder"
# (The probe must not inherit the test's descriptor of the lock, which would keep it locked.)
AREA_PROBE_SIGNALLED=$scratch/signalled probe check 1 0x42 >"$scratch/lock.out" 2>"$scratch/lock.err" {holder}<&- &
job=$!
# until_true CMD...: waits for CMD to succeed, or for the probe to end; bounded.
until_true() {
  local tries=0
  until "$@" || ! kill -0 $job 2>/dev/null || [ $tries -ge 3000 ]; do
    sleep 0.01
    tries=$((tries + 1))
  done
}
# The probe writes its pid into the mark file once its handler is set, and "x" after it when
# the signal arrives.
handler_set() { grep -q '^[0-9][0-9]*$' "$scratch/signalled" 2>/dev/null; }
signalled() { grep -q x "$scratch/signalled" 2>/dev/null; }
until_true handler_set
pid=$(head -n 1 "$scratch/signalled" 2>/dev/null || true)
[ -n "$pid" ] || fail "the probe never set its handler"
sleep 0.2
[ -z "$pid" ] || kill -USR1 "$pid"
until_true signalled
exec {holder}<&-
status=0
wait $job || status=$?
expect "a request whose lock wait was interrupted" "0|" "$status|$(cat "$scratch/lock.err")"
signalled || fail "the probe never got the signal"

# A lock that another process holds without end makes the request fail after a bounded wait,
# with a line, instead of hanging (the timeout only catches a hang).
exec {holder}<$area.lock
flock -x "$holder"
run sim_under timeout 60 -- "$PROBE" check 1 0x42 {holder}<&-
expect_run "a request while another process holds the lock" 1 "" \
  "devcfg_sim: $area.lock is held by another process for more than 10 s; the request fails (a process of a user who may read that file is holding a lock on it)
area_probe: read 0 failed"
exec {holder}<&-

# No descriptor is left open by a write, a creating write, a read or a creating read (the
# probe checks its own count at the end).
for first in "fill 0x21 3" "check 3 0x00 0x21"; do
  rm -f $area*
  run probe $first
  expect_run "descriptors after $first on a new area" 0 "" ""
  run probe $first
  expect_run "descriptors after $first" 0 "" ""
done

# On a read-only file system no lock file can be made beside the area: a read is served
# under a lock on the area file itself (nothing can replace it there), and a write is refused
# and says why. The folder is made read-only by a bind mount of this test's own.
if unshare -m true 2>/dev/null; then
  mkdir ro
  DEVCFG_SIM_AREA=ro/$area probe fill 0x42 1
  rm ro/$area.lock
  # read_only CMD: runs the probe's CMD on the area with its folder read-only.
  read_only() {
    run env DEVCFG_SIM_AREA=ro/$area unshare -m bash -c "mount --bind ro ro && mount -o remount,bind,ro ro &&
      $(declare -f with_sim); with_sim \"\$PROBE\" $1"
  }
  read_only "check 1 0x42"
  expect_run "a read of an area on a read-only file system" 0 "" ""
  # The node's file cannot be made there: the node cannot be opened, and the line says why.
  mv ro/$area.node "$scratch/node"
  read_only "check 1 0x42"
  expect_run "a read of an area on a read-only file system without the node's file" 1 "" "devcfg_sim: cannot create node file ro/$area.node: Read-only file system (the first open of the node makes it: open it once as a user who may write the folder, or make the file there)
area_probe: read 0 failed"
  mv "$scratch/node" ro/$area.node
  # Readers there do not wait for one another: a read is served while another process holds a
  # shared lock on the area file.
  # (Started as a command, not through a function, so that $! is the probe itself and the
  # kill below ends its hold instead of a subshell that would leave it holding for 60 s.)
  "${emulator[@]}" "$PROBE" hold ro/$area 60 >"$scratch/held" &
  reader=$!
  until [ -s "$scratch/held" ] || ! kill -0 $reader 2>/dev/null; do sleep 0.01; done
  read_only "check 1 0x42"
  expect_run "a read of an area on a read-only file system while another reader holds it" 0 "" ""
  kill $reader
  wait $reader || true
  read_only "fill 0x21 1"
  expect_run "a write of an area on a read-only file system" 1 "" "devcfg_sim: cannot create lock file ro/$area.lock: Read-only file system; refusing the write (reads are served without it)
area_probe: write 0 of 0x21 failed"
  expect "files beside an area on a read-only file system" "$area $area.node" "$(echo $(ls -A ro))"
  cmp -s ro/$area <(head -c 2048 /dev/zero | tr '\0' '\102') || fail "the area on a read-only file system changed"
else
  echo "skipped: an area on a read-only file system (needs a mount namespace)"
fi

finish
