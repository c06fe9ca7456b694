# 8 processes write distinct slots and 4 read whole areas, at once, through the node. No area
# read is torn (every slot of every area read is empty or a valid block; then, with raw
# areas of one repeated byte, every area read is one of those written), no call fails, and
# every slot ends with a block of its own writer. Updates lost to the fetch-and-send race (a
# writer sends back an area it fetched before another writer's send) are counted and
# reported: a write's own read-back finding an older round, and slots that did not end with
# their writer's last round.
. /opt/devcfg/tests/harness.sh
start_node || exit 1

rounds=40
# Spread over the area, so that a read torn anywhere within most of it cuts a written block.
writers="0 4 8 12 16 20 24 28"
pids=""
for slot in $writers; do
  vm_slots burst $slot $rounds >/tmp/writer.$slot 2>/dev/null &
  pids="$pids $!"
done
for reader in 1 2 3 4; do
  vm_area scan 150 2>/tmp/reader.$reader &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || fail "process $pid failed"
done
for reader in 1 2 3 4; do
  expect "reader $reader" "" "$(cat /tmp/reader.$reader)"
done

lost_at_once=0
lost_at_end=0
for slot in $writers; do
  line=$(cat /tmp/writer.$slot)
  lost=$(echo "$line" | sed -n "s/^slot $slot: \([0-9]*\) of $rounds updates lost$/\1/p")
  [ -n "$lost" ] || fail "writer of slot $slot: $line"
  lost_at_once=$((lost_at_once + ${lost:-0}))
  # At the end: the writer's last round, or (lost) an older round or an empty slot.
  run vm_slots read $slot
  last=$(echo "$out" | sed -n "s/^read_dev_params 2: $slot \([0-9]*\)$/\1/p")
  if [ "$errors" = "E $(log_line HEADER_ERROR -1)" ]; then
    last=0
  fi
  if [ -z "$last" ] || [ "$last" -gt $rounds ]; then
    fail "slot $slot at the end: $out $errors"
  elif [ "$last" -ne $rounds ]; then
    lost_at_end=$((lost_at_end + 1))
  fi
done
# Raw areas of one repeated byte, two processes writing and two reading: an area read is one
# of those written, whatever the place of a tear.
area_probe fill 0x33 1 || fail "area_probe fill 0x33 1"
pids=""
for byte in 0x11 0x22; do
  area_probe fill $byte 60 2>/tmp/filler.$byte &
  pids="$pids $!"
done
for reader in 1 2; do
  area_probe check 60 0x11 0x22 0x33 2>/tmp/checker.$reader &
  pids="$pids $!"
done
for pid in $pids; do
  wait "$pid" || fail "process $pid failed: $(cat /tmp/filler.* /tmp/checker.*)"
done

# The race is the library's documented behaviour: reported, not failed.
echo "report: lost updates: $lost_at_once of $((8 * rounds)) writes found an older round on their read-back; $lost_at_end of 8 slots did not end with their last round"
finish
