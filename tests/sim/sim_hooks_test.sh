#!/usr/bin/env bash
# The node hooks of the preload simulator: every open variant a program may be linked
# against (open, open64, __open_2, __open64_2) reaches the simulated node for the node's path
# and the real call for any other, with the flags and the mode it was given: a file created
# with O_CREAT or O_TMPFILE gets the mode asked for. An ioctl on a node descriptor that another
# thread closes once the hook has seen it open fails as on a closed descriptor.
source "$(dirname "$0")/../doubles/harness.sh"

umask 022
printf abc >data
run with_sim "$OPEN_PROBE" data
expect_run "the open variants under the simulator (umask 022)" 0 "open file abc node 0 created 640 tmpfile 604
open64 file abc node 0 created 640 tmpfile 604
__open_2 file abc node 0
__open64_2 file abc node 0" ""

# The umask applies to the mode passed through, as it does without the simulator.
rm -f created-by-*
run bash -c "umask 077 && $(declare -f with_sim) && with_sim \"\$OPEN_PROBE\" data"
expect "the open variants under umask 077" "open file abc node 0 created 600 tmpfile 600
open64 file abc node 0 created 600 tmpfile 600" "$(grep created <<<"$out")"
expect "the created files" "created-by-open created-by-open64" "$(echo created-by-*)"

# (The spy, in front of the simulator, closes the node's descriptor in the request's first
# step.)
DEVCFG_SPY_CLOSES_NODE=1 SIM="$SPY:$SIM" run with_sim "$PROBE" send 0x21560787 0x53454E53
expect_run "an ioctl on a node descriptor closed meanwhile" 0 "ioctl -1 errno Bad file descriptor status 0" ""

finish
