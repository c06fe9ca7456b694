#!/bin/sh
# devcfg-node on a real kernel: run as root where /dev/cuse exists (a Linux machine with the
# cuse module loaded, or the ARM guest of scripts/vm); elsewhere it says so and passes.
# Plain POSIX sh, so that busybox runs it. The programs come from NODE, DEVCFG and PROBE
# (area_probe), by default from PATH.
#
# What it shows: the command returns only once the node can be opened, with the server's
# process id; the node has the mode and owner asked for; -f prints the id when ready; SIGTERM
# and SIGINT remove the node and exit 0; a name in use is refused (exit 1); the answers and
# faults are the simulator's (an open fault is the caller's EIO); a request on an area that
# cannot be used is refused at the start, and one that becomes so fails its request and the
# server says why; of servers for one name started together, only the one whose device the
# kernel took reports ready; the area file holds what was written.
set -eu

NODE=${NODE:-devcfg-node}
DEVCFG=${DEVCFG:-devcfg}
PROBE=${PROBE:-area_probe}

# The programs speak to /dev/qv_rpmb_ctl, so the servers are made under that name.
name=qv_rpmb_ctl
node=/dev/$name
if [ ! -e /dev/cuse ] || [ "$(id -u)" -ne 0 ] || [ -e "$node" ]; then
  echo "no /dev/cuse, not root, or $node is there already: devcfg-node is not tried on a real kernel here"
  exit 0
fi

. "$(dirname "$0")/../doubles/checks.sh"
work=$(mktemp -d)
servers=""
cleanup() {
  for pid in $servers; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"

# run CMD...: runs CMD; sets rc, out and err.
run() {
  set +e
  "$@" >"$work/.out" 2>"$work/.err"
  rc=$?
  set -e
  out=$(cat "$work/.out")
  err=$(cat "$work/.err")
}

# start ARGS...: starts a server in the background on the test's name; sets pid.
start() {
  run "$NODE" --name "$name" "$@"
  expect "devcfg-node $*: exit status and stderr" "0|" "$rc|$err"
  pid=$out
  servers="$servers $pid"
}

# stop PID: SIGTERM to a background server, then waits (bounded) for it to go.
stop() {
  kill "$1"
  tries=0
  while kill -0 "$1" 2>/dev/null && [ $tries -lt 500 ]; do
    sleep 0.02
    tries=$((tries + 1))
  done
  kill -0 "$1" 2>/dev/null && fail "server $1 is still running after SIGTERM"
  [ ! -e "$node" ] || fail "$node is still there after SIGTERM"
}

# Ready when the command returns: the node is there, and answers at once.
start --area "$work/area.bin"
case $pid in
'' | *[!0-9]*) fail "devcfg-node printed \"$pid\", not a process id" ;;
esac
[ -c "$node" ] || fail "$node is not a character device when devcfg-node returns"
expect "mode and owner by default" "600 root:root" "$(stat -c '%a %U:%G' "$node")"

# The simulator's answers, through the kernel.
# answers "CODE MAGIC [NUMBER]" OUT: area_probe's raw request gets OUT.
answers() {
  run "$PROBE" send $1
  expect "request $1 on the real node" "$2" "$out"
}
answers "0x21560787 0x53454E53" "ioctl 0 errno 0 status 0"
answers "0x21560785 0x53454E53" "ioctl -1 errno EINVAL status 0"
answers "0x21560786 0x534E4553" "ioctl -1 errno EINVAL status 0"
answers "0x21560786 0x53454E53 0x2A761728" "ioctl -1 errno ENOTTY status 0"
run "$PROBE" send-null
expect "a null record on the real node" "ioctl -1 errno EFAULT status 0" "$out"
# What is written is what the area file holds, whole.
run "$PROBE" fill 0x5a 3
expect "writes through the node" "0|" "$rc|$err"
expect "the area file after the writes" "5a" "$(od -An -v -tx1 "$work/area.bin" | tr -s ' ' '\n' | sort -u | tr -d '\n')"
run "$DEVCFG" -q write 4 name 1 -2 3
expect "devcfg write through the node" "0|" "$rc|$err"
run "$DEVCFG" -q read 4
expect "devcfg read through the node" "0|1 -2 3" "$rc|$out"

# A second server on the same name is refused.
run "$NODE" --name "$name" --area "$work/other.bin"
expect "a second server on $node" "1||devcfg-node: $node already exists; refusing to make a second node of that name" \
  "$rc|$out|$err"
stop "$pid"

# Mode and owner as asked for.
start --area "$work/area.bin" --mode 0640 --owner nobody --group 0
expect "mode and owner as asked" "640 nobody:root" "$(stat -c '%a %U:%G' "$node")"
stop "$pid"

# -f: the process id when ready, through a FIFO; SIGTERM and SIGINT end it with status 0.
for sig in TERM INT; do
  rm -f ready
  mkfifo ready
  "$NODE" -f --name "$name" --area "$work/area.bin" >ready 2>"$work/f.err" &
  fpid=$!
  servers="$servers $fpid"
  read -r line <ready
  expect "the ready line of -f" "$fpid" "$line"
  [ -c "$node" ] || fail "$node is not there when -f reports ready"
  kill -s $sig "$fpid"
  status=0
  wait "$fpid" || status=$?
  expect "devcfg-node -f after SIG$sig: exit status and stderr" "0|" "$status|$(cat "$work/f.err")"
  [ ! -e "$node" ] || fail "$node is still there after SIG$sig"
done

# Faults: an open fault is the caller's EIO; a status fault the driver's failure status. The
# daemon's lines go to a file of their own, not into the stderr of the runs that follow.
"$NODE" --name "$name" --area "$work/area.bin" --faults 1:open,2:status >"$work/faults.pid" 2>"$work/faults.err" || fail "devcfg-node with faults did not start"
pid=$(cat "$work/faults.pid")
servers="$servers $pid"
run "$DEVCFG" -q read 4
expect "a read whose open is failed: exit status and last line" \
  "1|devcfg: read: the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error" \
  "$rc|$(echo "$err" | tail -n 1)"
answers "0x21560787 0x53454E53" "ioctl 0 errno 0 status -5"
stop "$pid"

# An area that no request could use is refused at the start: exit 1 with the line a request
# would give, no process id, no node.
mkdir "$work/dir.bin" "$work/short"
mkfifo "$work/fifo.bin"
ln -s "$work/area.bin" "$work/link.bin"
head -c 2047 /dev/zero >"$work/short/area.bin"
for case in "dir.bin|area file $work/dir.bin is a directory, not a regular file; refusing it" \
  "fifo.bin|area file $work/fifo.bin is a FIFO, not a regular file; refusing it" \
  "link.bin|area file $work/link.bin is a symbolic link, not a regular file; refusing it" \
  "short/area.bin|area file $work/short/area.bin is 2047 bytes, not 2048; refusing it (the file is left as it is)" \
  "missing/area.bin|cannot open lock file $work/missing/area.bin.lock: No such file or directory" \
  "/dev/null|area file /dev/null is a character device, not a regular file; refusing it"; do
  area=${case%%|*}
  case $area in /*) ;; *) area=$work/$area ;; esac
  run "$NODE" --name "$name" --area "$area"
  expect "a server on the area $area" "1||devcfg-node: ${case#*|}" "$rc|$out|$err"
  [ ! -e "$node" ] || fail "$node is there after a server on the area $area was refused"
done

# An area that can no longer be used once the server runs: the request fails like a refusing
# driver, and the server says why on its stderr.
"$NODE" --name "$name" --area "$work/later.bin" >"$work/pid" 2>"$work/server.err"
pid=$(cat "$work/pid")
servers="$servers $pid"
rm "$work/later.bin"
mkdir "$work/later.bin"
answers "0x21560787 0x53454E53" "ioctl -1 errno Input/output error status 0"
stop "$pid"
expect "the server's line for an unusable area" \
  "devcfg-node: area file $work/later.bin is a directory, not a regular file; refusing it" "$(cat "$work/server.err")"

# Servers for one name started together: the kernel takes one device; only its server prints
# a process id, and the node has its mode. The others exit 1 and leave the node alone.
for round in 1 2 3; do
  rm -f "$work"/race.*
  for mode in 0600 0640 0604 0660; do
    (status=0
      "$NODE" --name "$name" --area "$work/area.bin" --mode $mode >"$work/race.$mode" 2>"$work/race.$mode.err" || status=$?
      echo $status >"$work/race.$mode.rc.new"
      mv "$work/race.$mode.rc.new" "$work/race.$mode.rc") &
  done
  # (Each subshell's status file appears whole once it ends.)
  tries=0
  until [ -e "$work/race.0600.rc" ] && [ -e "$work/race.0640.rc" ] && [ -e "$work/race.0604.rc" ] &&
    [ -e "$work/race.0660.rc" ] || [ $tries -ge 500 ]; do
    sleep 0.02
    tries=$((tries + 1))
  done
  winners=""
  for mode in 0600 0640 0604 0660; do
    if [ -s "$work/race.$mode" ]; then
      winners="$winners $mode"
      pid=$(cat "$work/race.$mode")
      servers="$servers $pid"
      expect "round $round: the server for $mode that won: exit status" 0 "$(cat "$work/race.$mode.rc")"
    else
      expect "round $round: a server for $mode that lost: exit status" 1 "$(cat "$work/race.$mode.rc")"
      grep -q . "$work/race.$mode.err" || fail "round $round: the server for $mode that lost says nothing"
    fi
  done
  set -- $winners
  expect "round $round: servers that reported ready" 1 $#
  [ $# -ne 1 ] || expect "round $round: the node has the mode of the server that won" "${1#0}" "$(stat -c %a "$node")"
  for mode in $winners; do stop "$(cat "$work/race.$mode")"; done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
