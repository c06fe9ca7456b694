# devcfg-node on a machine shared with users the node keeps out (user 1000 here): they can
# neither read the area nor hold its lock; a lock someone else holds makes a request fail
# after a bounded wait that the requests queued behind it share, a caller that a signal ends
# is answered at once, and SIGTERM stops the daemon during that wait; refusal lines held back
# are counted even when no later line comes; a flood of refused requests with stderr on a
# pipe nobody reads never stops the serving; an area on a read-only file system or one
# without free inodes is still served for reads.
. /opt/devcfg/tests/harness.sh

# as_user CMD...: runs CMD as user 1000, as `run` does.
as_user() { run vm_exec 1000 /tmp/.exec-failure "$@"; }

# said LINE: devcfg-node has said LINE (once or more) since the test began.
said() { grep -qxF "devcfg-node: $1" "$node_log" || fail "devcfg-node never said: $1"; }

# A new area and its lock are root's alone, whatever the node's mode.
start_node || exit 1
run devcfg write 5 secret 1 2
expect_run "root writes slot 5" 0 "" ""
expect "mode and owner of the new area and its lock" "600 root:root
600 root:root" "$(stat -c '%a %U:%G' $guest_area $guest_area.lock)"
as_user cat $guest_area
expect "user 1000 reads the area file: exit status" 1 "$rc"
as_user area_probe hold $guest_area.lock 0
expect_run "user 1000 locks the lock file" 1 "" "area_probe: hold $guest_area.lock: Permission denied"
stop_node
cp $guest_area /tmp/area-slot5.bin

# An area that another user owns is refused at the start, with how to fix it.
chown 1000 $guest_area
run devcfg-node --name qv_rpmb_ctl --area $guest_area
expect_run "devcfg-node on an area of user 1000" 1 "" "devcfg-node: area file $guest_area is owned by user 1000, not root: another user could change it; refusing it as root (make it root's with chown root $guest_area, or remove it)"
chown 0 $guest_area

# An area made readable before (it keeps its mode) gets a lock that its readers may hold:
# one that holds it makes root's requests fail after the bounded wait, not hang.
chmod 644 $guest_area
rm $guest_area.lock
# -v: the daemon says when a request begins to wait for the lock.
start_node -v || exit 1
# read_waiting: root's devcfg read in the background (reader), once its request waits for
# the lock.
read_waiting() {
  local before tries=0
  before=$(grep -c "waits for the area's lock" "$node_log")
  devcfg read 5 >/dev/null 2>&1 &
  reader=$!
  while [ "$(grep -c "waits for the area's lock" "$node_log")" = "$before" ] && [ $tries -lt 1200 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
}
# hold_lock SECONDS: user 1000 holds the lock for SECONDS (in the background: holder).
hold_lock() {
  rm -f /tmp/held
  vm_exec 1000 /tmp/.exec-failure area_probe hold $guest_area.lock "$1" >/tmp/held &
  holder=$!
  tries=0
  while [ ! -s /tmp/held ] && [ $tries -lt 200 ]; do
    tries=$((tries + 1))
    sleep 0.05
  done
}
hold_lock 40
# A caller that a signal ends while its request waits for the lock is answered at once (the
# daemon takes the kernel's interrupt), not when the wait's bound is up.
read_waiting
kill -TERM "$reader"
wait "$reader" 2>/dev/null # the shell says "Terminated"
said "interrupted by its caller while waiting for the lock on $guest_area.lock; the request fails"
# Requests queued behind one that waits share its bound: six at once all fail within it,
# while the lock is still held (with a bound of their own each, the later ones would wait
# until the holder lets go, and succeed).
readers=""
for reader in 1 2 3 4 5 6; do
  devcfg read 5 >/dev/null 2>&1 &
  readers="$readers $!"
done
for reader in $readers; do
  status=0
  wait "$reader" || status=$?
  expect "a queued read while user 1000 holds the lock: exit status" 1 "$status"
done
kill -0 "$holder" 2>/dev/null || fail "the holder of the lock ended before the queued reads did"
said "$guest_area.lock is held by another process for more than 10 s; the request fails (a process of a user who may read that file is holding a lock on it)"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
# Once the lock is free, requests are served again, each with a bound of its own.
run devcfg read 5
expect_run "root reads slot 5 once the lock is free" 0 "1 2" ""
# SIGTERM while a request waits for the lock: the daemon stops at once (well before the
# wait's bound), exit status 0, and the request fails.
hold_lock 40
read_waiting
kill -TERM "$node_pid"
tries=0
while kill -0 "$node_pid" 2>/dev/null && [ $tries -lt 60 ]; do
  tries=$((tries + 1))
  sleep 0.05
done
kill -0 "$node_pid" 2>/dev/null && fail "devcfg-node still runs 3 s after SIGTERM during a lock wait"
status=0
wait "$node_pid" || status=$?
node_pid=""
expect "devcfg-node stopped during a lock wait: exit status" 0 "$status"
status=0
wait "$reader" || status=$?
expect "the request that waited: exit status" 1 "$status"
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null
chmod 600 $guest_area

# The lines of refused requests held back are counted, in a line, also when no later line
# comes (the daemon stops at once): every refusal is shown or counted.
node_log=/tmp/refusals.log
start_node || exit 1
run area_probe send-many 40 0x21560787 0x10000000
expect_run "40 refused requests" 0 "40 requests, 40 failed" ""
stop_node
node_log=/tmp/node.log
shown=$(grep -c '^devcfg-node: request refused: magic' /tmp/refusals.log)
counted=$(sed -n 's/^devcfg-node: \([0-9]*\) more line(s) of refused requests not shown (at most 10 every 5 s)$/\1/p' /tmp/refusals.log | awk '{ n += $1 } END { print n + 0 }')
expect "refusals shown and counted" 40 $((shown + counted))

# A flood of refused requests from a user the node lets in, with the daemon's stderr on a
# pipe that nobody reads: every request is answered, and root is served after it.
mkfifo /tmp/unread
exec 3<>/tmp/unread
node_log=/tmp/unread
start_node --mode 0666 || exit 1
node_log=/tmp/node.log
as_user area_probe send-many 3000 0x21560787 0x10000000
expect_run "3000 refused requests from user 1000" 0 "3000 requests, 3000 failed" ""
run devcfg read 5
expect_run "root reads slot 5 after the flood" 0 "1 2" ""
stop_node
exec 3<&-

# An area on a read-only file system, or on one without a free inode for the lock file:
# reads are served, writes refused with a line.
for fs in "ro" "nr_inodes=2"; do
  mkdir -p /tmp/fs
  mount -t tmpfs -o size=1m,$([ $fs = ro ] && echo mode=755 || echo $fs) tmpfs /tmp/fs
  cp /tmp/area-slot5.bin /tmp/fs/area.bin
  [ $fs != ro ] || mount -o remount,ro /tmp/fs
  start_node --area /tmp/fs/area.bin || exit 1
  run devcfg read 5
  expect_run "$fs: devcfg read 5" 0 "1 2" ""
  run devcfg write 6 new 3
  expect "$fs: devcfg write 6: exit status" 1 "$rc"
  reason="Read-only file system"
  [ $fs = ro ] || reason="No space left on device"
  said "cannot create lock file /tmp/fs/area.bin.lock: $reason; refusing the write (reads are served without it)"
  stop_node
  umount /tmp/fs
done

finish
