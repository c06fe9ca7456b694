# devcfg's lock on the node of devcfg-node, through a real kernel's flock(): sixteen writes to
# sixteen slots started together, and an apply beside a loop of writes, keep every write, in
# 20 rounds each; a run that finds the node locked by another process says so and fails; a
# shared lock lets reads through.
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

held="another devcfg run holds the area (waited 0 s for its lock on /dev/qv_rpmb_ctl; --wait SECONDS waits longer)"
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
expect_run "erase under a shared lock" 1 "" "devcfg: erase: $held"
release
finish
