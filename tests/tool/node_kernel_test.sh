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
# cannot be used fails and the server says why; the area file holds what was written.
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

. "$(dirname "$0")/checks.sh"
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

# Faults: an open fault is the caller's EIO; a status fault the driver's failure status.
run "$NODE" --name "$name" --area "$work/area.bin" --faults 1:open,2:status
pid=$out
servers="$servers $pid"
run "$DEVCFG" -q read 4
expect "a read whose open is failed: exit status and last line" \
  "1|devcfg: reading slot 4 failed (result -1): the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error" \
  "$rc|$(echo "$err" | tail -n 1)"
answers "0x21560787 0x53454E53" "ioctl 0 errno 0 status -5"
stop "$pid"

# An area that cannot be used: the request fails like a refusing driver, and the server
# says why on its stderr.
mkdir "$work/dir.bin"
"$NODE" --name "$name" --area "$work/dir.bin" >"$work/pid" 2>"$work/server.err"
pid=$(cat "$work/pid")
servers="$servers $pid"
answers "0x21560787 0x53454E53" "ioctl -1 errno Input/output error status 0"
stop "$pid"
expect "the server's line for an unusable area" \
  "devcfg-node: area file $work/dir.bin is a directory, not a regular file; refusing it" "$(cat "$work/server.err")"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
