#!/usr/bin/env bash
# Several processes reading while others write: every area a reader gets is one of the areas
# written (or the zero area of the start), never a mixture or a failed request; and processes
# that start together on a missing area. Bounded counts, no timing.
source "$(dirname "$0")/../doubles/harness.sh"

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

# Only the area file, the lock file and the node's file remain: no temporary file left behind.
expect "files left" "devcfg-area.bin devcfg-area.bin.lock devcfg-area.bin.node" "$(echo devcfg-area.bin*)"

# A missing area is created once: a reader that found no area when it began never replaces
# the area that a writer put in place meanwhile with zeros. Each round starts from nothing.
pids=()
for round in $(seq 10); do
  mkdir fresh$round
  DEVCFG_SIM_AREA=fresh$round/area.bin probe fill 0x44 1 &
  pids+=($!)
  for _ in 1 2 3; do
    DEVCFG_SIM_AREA=fresh$round/area.bin probe check 1 0x00 0x44 &
    pids+=($!)
  done
done
for pid in "${pids[@]}"; do
  wait "$pid" || fail "probe process $pid failed"
done
for round in $(seq 10); do
  DEVCFG_SIM_AREA=fresh$round/area.bin probe check 1 0x44 || fail "round $round: the written area was replaced"
  expect "round $round: files left" "fresh$round/area.bin fresh$round/area.bin.lock fresh$round/area.bin.node" "$(echo fresh$round/*)"
done

# Threads of one process sending requests at once, through the simulator's one table of the
# node's open descriptors: each request must get the answer planned for it (by the order of the
# opens, an ioctl fault for three in four, success for the rest) and every area read must be
# whole. A table used by two threads at once loses or mixes up descriptors, crashes, or loops
# forever (hence the bound of a minute on a round that takes about a second) within a few rounds.
threads=8 count=1000
plan=$(seq $((threads * count)) | awk '$1 % 4 {printf "%s%d:ioctl", (n++ ? "," : ""), $1}')
for round in 1 2 3; do
  rm -f devcfg-area.bin devcfg-area.bin.lock
  failures_before=$failures
  DEVCFG_SIM_FAULTS=$plan run sim_under timeout 60 -- "$PROBE" threads $threads $count
  expect "threads, round $round: exit status and requests failed as planned" "0 $((threads * count * 3 / 4))" "$rc $out"
  expect "threads, round $round: lines other than the planned faults" "" "$(grep -v '^devcfg_sim: request [0-9]*: injected ioctl failure$' <<<"$err" || true)"
  [ "$failures" -eq "$failures_before" ] || break
done

finish
