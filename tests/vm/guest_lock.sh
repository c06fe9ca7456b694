# devcfg's lock on the node of devcfg-node, through a real kernel's flock() and record locks:
# sixteen writes to sixteen slots started together, and an apply beside a loop of writes, keep
# every write, in 20 rounds each; a writer gets in within --wait 5 while eight readers loop
# with slowed fetches, 20 rounds in 20; a run that finds the node locked by another process
# says so and fails; a shared lock lets reads through.
. /opt/devcfg/tests/harness.sh
start_node || exit 1

# expect_slots WHAT ROUND SLOT...: each SLOT holds the block "wSLOT" with the one value ROUND.
expect_slots() {
  local what=$1 round=$2 table slot
  shift 2
  table=$(devcfg decode "$guest_area")
  for slot in "$@"; do
    echo "$table" | grep -qE "^ +$slot  ok +\"w$slot\" +1  $round\$" ||
      fail "$what: slot $slot: $(echo "$table" | grep -E "^ +$slot ")"
  done
}

round=1
while [ $round -le 20 ]; do
  pids=""
  for slot in $(seq 0 15); do
    devcfg --wait 600 write $slot w$slot $round 2>/tmp/write.$slot &
    pids="$pids $!"
  done
  for pid in $pids; do
    wait "$pid" || fail "round $round: a write failed: $(cat /tmp/write.*)"
  done
  expect_slots "round $round" $round $(seq 0 15)
  round=$((round + 1))
done

round=1
while [ $round -le 20 ]; do
  for slot in 16 17 18 19; do echo "$slot w$slot $round"; done >/tmp/apply.txt
  (for slot in 20 21 22 23 24 25; do devcfg --wait 600 write $slot w$slot $round || exit 1; done) 2>/tmp/writes &
  writes=$!
  run devcfg --wait 600 apply /tmp/apply.txt
  expect "apply, round $round: exit status" 0 "$rc"
  wait $writes || fail "apply, round $round: a write beside it failed: $(cat /tmp/writes)"
  expect_slots "apply, round $round" $round $(seq 16 25)
  round=$((round + 1))
done

# A writer gets in within its wait while eight readers loop, each fetch slowed by the spy (a
# monitoring script on a slow device): readers that come after a waiting writer wait behind
# it. On the emulated guest a devcfg run takes long to start, so the fetches are slowed more
# than on the host (300-1500 ms, not 20-200), for the readers to hold the lock as much of the
# time as they do there: with a lock that prefers nobody, the writer then never gets in.
spy=/opt/devcfg/bin/libdevcfg_io_spy.so
delay=${DEVCFG_GUEST_DELAY:-300-1500}
rm -f /tmp/stop-readers /tmp/reader-failures
readers=""
for reader in 1 2 3 4 5 6 7 8; do
  (while [ ! -e /tmp/stop-readers ]; do
    DEVCFG_SPY_IOCTL_DELAY_MS=$delay LD_PRELOAD=$spy devcfg --wait 600 list >/dev/null 2>/tmp/reader.$reader ||
      echo "reader $reader: $(cat /tmp/reader.$reader)" >>/tmp/reader-failures
  done) &
  readers="$readers $!"
done
got_in=0
round=1
while [ $round -le 20 ]; do
  if devcfg --wait 5 write 26 w26 $round 2>/tmp/writer.err; then
    got_in=$((got_in + 1))
  else
    fail "beside the readers, round $round: $(cat /tmp/writer.err)"
  fi
  round=$((round + 1))
done
touch /tmp/stop-readers
for pid in $readers; do wait "$pid"; done
expect "writes with --wait 5 that got in beside 8 slowed readers, of 20" 20 "$got_in"
expect "readers that failed beside the writer" "" "$(cat /tmp/reader-failures 2>/dev/null)"
expect_slots "after the writer beside the readers" 20 26

# hold [ex]: area_probe holds a shared (ex: exclusive) lock on the node until it is killed.
hold() {
  rm -f /tmp/held
  area_probe hold /dev/qv_rpmb_ctl 600 "$@" >/tmp/held &
  holder=$!
  tries=0
  until grep -q held /tmp/held 2>/dev/null; do
    tries=$((tries + 1))
    [ $tries -le 600 ] || { fail "the probe did not take the lock"; break; }
    sleep 0.05
  done
}
release() { kill "$holder"; wait "$holder" 2>/dev/null; }

held_by() { echo "another program holds the area's lock ($1; waited 0 s for it on /dev/qv_rpmb_ctl; --wait SECONDS waits longer)"; }
held=$(held_by exclusive)
cp "$guest_area" /tmp/before.bin
hold ex
run devcfg --wait 0 write 3 new 1
expect_run "write while another process holds the lock" 1 "" "devcfg: write: $held"
run devcfg --wait 0 read 3
expect_run "read while another process holds the lock" 1 "" "devcfg: read: $held"
release
expect "the area after runs refused by the lock" "$(hex /tmp/before.bin)" "$(hex "$guest_area")"
hold
run devcfg --wait 0 read 3
expect_run "read under a shared lock" 0 "20" ""
run devcfg --wait 0 erase 3
expect_run "erase under a shared lock" 1 "" "devcfg: erase: $(held_by shared)"
# A writer that waits keeps new reads out; once the shared lock is let go, it gets in.
devcfg --wait 60 write 3 queued 1 2>/tmp/queued.err &
writer=$!
tries=0
while :; do
  run devcfg --wait 0 read 3
  [ "$rc" -eq 0 ] || break
  tries=$((tries + 1))
  [ $tries -le 500 ] || break
  sleep 0.02
done
expect_run "a read behind a waiting writer" 1 "" "devcfg: read: another program waits for the area's lock to change the area, and reads wait behind it (waited 0 s for it on /dev/qv_rpmb_ctl; --wait SECONDS waits longer)"
release
wait $writer
expect "the waiting writer, once the shared lock is let go" "0 " "$? $(cat /tmp/queued.err)"
finish
