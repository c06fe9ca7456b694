# devcfg-node killed with SIGKILL while several processes write, in the middle of a write:
# every writer's next call fails (-1) instead of hanging, the area file is whole (each slot
# the old or the new block, never a mixture), and a restarted daemon serves that same area.
. /opt/devcfg/tests/harness.sh
start_node || exit 1

writers="0 1 2 3 4 5"
pids=""
for slot in $writers; do
  # A writer still waiting after 60 s hangs (TERM, then KILL: a caller blocked in a request
  # the daemon will never read may ignore TERM).
  timeout -k 5 60 vm_slots until-fail $slot /tmp/started.$slot >/tmp/writer.$slot 2>/dev/null &
  pids="$pids $!"
done
# Kill the daemon once every writer has made three writes.
tries=0
for slot in $writers; do
  while [ ! -e /tmp/started.$slot ] && [ $tries -lt 600 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
done
# Then, at the worst moment: while a write's new file is there, before it replaces the area
# (a bounded wait; the kill comes anyway).
tries=0
while [ $tries -lt 50000 ]; do
  set -- $guest_area.tmp.*
  [ ! -e "$1" ] || break
  tries=$((tries + 1))
done
mid_write=no
[ ! -e "$1" ] || mid_write=yes
kill -KILL "$node_pid"
wait "$node_pid" 2>/dev/null # the shell says "Killed"
node_pid=""

set -- $pids
for slot in $writers; do
  wait "$1"
  expect "writer of slot $slot: exit status (143 or 137: it hung)" 0 $?
  sed -n 's/^slot [0-9]*: [0-9]* writes, then -1$/ended with -1/p' /tmp/writer.$slot >/tmp/.ended
  expect "writer of slot $slot" "ended with -1" "$(cat /tmp/.ended)"
  shift
done

# Each written slot holds the old block (none) or the new one, the others nothing.
size=$(stat -c %s $guest_area)
expect "area size" 2048 "$size"
[ "$size" != 2048 ] || for slot in $(seq 0 31); do
  got=$(slot_hex $guest_area $slot)
  case " $writers " in
    *" $slot "*) [ "$got" = "$zero_slot" ] || expect "slot $slot after the kill" "$(block_hex burst $slot 0)" "$got" ;;
    *) expect "slot $slot after the kill" "$zero_slot" "$got" ;;
  esac
done
cp $guest_area /tmp/after-kill.bin
echo "report: killed while a write's new file was there: $mid_write"

# A new daemon serves the area as it was left, and takes writes again.
start_node || exit 1
run devcfg dump /tmp/served.bin
expect_run "devcfg dump from the restarted daemon" 0 "" ""
expect "area served after the restart" "$(hex /tmp/after-kill.bin)" "$(hex /tmp/served.bin)"
run vm_slots write 9 again 1
expect "slot call write after the restart" 0 "$rc"

finish
