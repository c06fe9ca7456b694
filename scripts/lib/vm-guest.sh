# Sourced in the guest of scripts/vm (busybox sh), by its /init and by the tests that run in
# the guest: the console ports to the host and the control node's daemon.

# The area file devcfg-node serves (the host's --area FILE is copied here and back).
guest_area=/var/devcfg/area.bin
node_pid=""

# find_ports NAME...: sets port_NAME to the device of each virtio console port NAME; waits
# (at most 10 s) until they exist: the host announces them after the driver has loaded.
find_ports() {
  local name dir found tries=0
  for name in "$@"; do
    until eval "[ -c \"\${port_$name:-}\" ]"; do
      for dir in /sys/class/virtio-ports/*; do
        [ -f "$dir/name" ] || continue
        read -r found <"$dir/name"
        [ "$found" != "$name" ] || eval "port_$name=/dev/\${dir##*/}"
      done
      eval "[ -c \"\${port_$name:-}\" ]" && break
      tries=$((tries + 1))
      [ $tries -le 200 ] || return 1
      sleep 0.05
    done
  done
}

# start_node [OPTION...]: starts devcfg-node in the foreground (a child of this shell) serving
# $guest_area on /dev/qv_rpmb_ctl with the options given, its stderr to $node_log, and waits
# until it is ready: it prints its process id then, and ends its output without a line when
# it fails. Sets node_pid.
node_log=/dev/console
start_node() {
  local ready
  rm -f /tmp/.node-ready
  mkfifo /tmp/.node-ready
  devcfg-node --area "$guest_area" -f "$@" >/tmp/.node-ready 2>>"$node_log" &
  node_pid=$!
  read -r ready </tmp/.node-ready
  if [ "$ready" != "$node_pid" ]; then
    echo "vm guest: devcfg-node did not start (see $node_log)"
    wait "$node_pid"
    node_pid=""
    return 1
  fi
}

# stop_node: SIGTERM to the daemon, then waits for it; returns its exit status.
stop_node() {
  local status=0
  kill -TERM "$node_pid"
  wait "$node_pid" || status=$?
  node_pid=""
  return $status
}
