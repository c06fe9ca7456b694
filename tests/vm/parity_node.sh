# In the guest: devcfg-node's verdict on each hostile area of hostile_areas.sh, made at the
# same path as on the host (the folder given): it is started on the area and, when it starts,
# asked for a `devcfg write`; its own line says why it refused. Prints verdict's lines.
. /opt/devcfg/tests/hostile_areas.sh
folder=$1
printf '%s\n' "$hostile_areas" | while IFS='|' read -r name _; do
  area=$folder/$name/a.bin
  make_hostile_area "$name" "$area"
  if devcfg-node --area "$area" >/tmp/node.pid 2>/tmp/node.err; then
    devcfg write 1 x 1 >/dev/null 2>&1
    rc=$?
    kill -TERM "$(cat /tmp/node.pid)"
    while kill -0 "$(cat /tmp/node.pid)" 2>/dev/null; do sleep 0.05; done
  else
    rc=1
  fi
  verdict "$name" "$rc" "$(sed -n "s|$area|AREA|g; s/^devcfg-node: //p" /tmp/node.err)"
done
