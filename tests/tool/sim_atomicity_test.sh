#!/usr/bin/env bash
# Several processes reading while others write: every area a reader gets is one of the areas
# written (or the zero area of the start), never a mixture or a failed request. Bounded
# counts, no timing.
source "$(dirname "$0")/harness.sh"

rounds=150
pids=()
probe check 1 0x00 # creates the zero-filled area
for byte in 0x11 0x22; do
  probe fill $byte $rounds &
  pids+=($!)
done
for _ in 1 2 3; do
  probe check $rounds 0x00 0x11 0x22 &
  pids+=($!)
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "probe process $pid failed"
done

# Only the area file and the lock file remain: no temporary file left behind.
expect "files left" "devcfg-area.bin devcfg-area.bin.lock" "$(echo devcfg-area.bin*)"

finish
