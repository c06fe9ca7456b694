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

# start_node [OPTION...]: starts devcfg-node on /dev/qv_rpmb_ctl serving $guest_area with the
# options given and waits until the node can be opened. Sets node_pid.
start_node() {
  devcfg-node --area "$guest_area" -f "$@" &
  node_pid=$!
  local tries=0
  until [ -c /dev/qv_rpmb_ctl ]; do
    tries=$((tries + 1))
    if [ $tries -gt 200 ] || ! kill -0 "$node_pid" 2>/dev/null; then
      echo "vm guest: devcfg-node did not make /dev/qv_rpmb_ctl"
      return 1
    fi
    sleep 0.05
  done
}

# stop_node: SIGTERM to the daemon, then waits for it; its exit status is returned.
stop_node() {
  local status=0
  kill -TERM "$node_pid" 2>/dev/null || true
  wait "$node_pid" || status=$?
  node_pid=""
  return $status
}
