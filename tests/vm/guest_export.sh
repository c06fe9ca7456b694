# devcfg export on devcfg-node, through a real kernel: the lines of the listed slots, --json, the
# slots it leaves out (exit 3), a file in /run/devcfg that a user without the node reads while
# the node keeps them out, a bad CONF refused before the node is opened, and exports beside
# applies that change two slots in one send, none of which shows the two slots of different
# rounds.
. /opt/devcfg/tests/harness.sh
start_node || exit 1

run devcfg write 2 panel 1 -2 258
expect_run "write 2" 0 "" ""
run devcfg write 5 board_rev 7
expect_run "write 5" 0 "" ""
cat >/tmp/export.conf <<'EOF'
# what the board publishes
name:panel  panel.cal
5           board_rev
17          spare
EOF
lines='panel.cal=1 -2 258
board_rev=7'
left_out='devcfg: export: spare not exported: slot 17: the slot is empty
devcfg: export: incomplete: 1 of the 3 slots listed not exported, the others exported (exit status 3)'
run devcfg export /tmp/export.conf
expect_run "export" 3 "$lines" "$left_out"
run devcfg export --json /tmp/export.conf
expect_run "export --json" 3 "{
  \"panel.cal\": $(devcfg read --json 2),
  \"board_rev\": $(devcfg read --json 5)
}" "$left_out"
run devcfg write 17 spare 0
expect_run "write 17" 0 "" ""

# The file a Linux unit publishes for readers without the node: its readers may read it,
# whatever the umask, and none but root may change it.
mkdir -p /run/devcfg
for mask in 000 077 022; do
  rm -f /run/devcfg/params
  umask $mask
  run devcfg export -o /run/devcfg/params /tmp/export.conf
  umask 022
  expect_run "export -o under umask $mask" 0 "" ""
  expect "the params file under umask $mask" "$lines
spare=0" "$(cat /run/devcfg/params)"
done
expect "the params file: mode and owner" "644 root:root" "$(stat -c '%a %U:%G' /run/devcfg/params)"
chmod 755 /run/devcfg
as_user() { run vm_exec 1000 /tmp/.exec-failure "$@"; }
as_user cat /run/devcfg/params
expect_run "user 1000 reads the params file" 0 "$lines
spare=0" ""
as_user devcfg read 2
expect "user 1000 reads slot 2 through the node: exit status" 1 "$rc"
as_user sh -c 'echo board_rev=8 >>/run/devcfg/params'
expect "user 1000 changes the params file: exit status" 1 "$rc"

# Exports beside applies: slots 0 and 1 change to the same round in each send.
printf '0 a 0\n1 b 0\n' >/tmp/pair.desc
run devcfg apply /tmp/pair.desc
expect "apply of round 0" 0 "$rc"
printf '0 a\n1 b\n' >/tmp/pair.conf
(
  round=1
  while [ $round -le 20 ]; do
    printf '0 a %d\n1 b %d\n' $round $round >/tmp/round.desc
    devcfg --wait 60 apply /tmp/round.desc >/dev/null 2>>/tmp/apply.err || echo "apply $round failed" >>/tmp/apply.err
    round=$((round + 1))
  done
) &
writer=$!
readers=""
for reader in 1 2 3; do
  (
    i=0
    while [ $i -lt 15 ]; do
      devcfg --wait 60 export /tmp/pair.conf >>/tmp/exports.$reader 2>>/tmp/exports.err || echo "export failed" >>/tmp/exports.err
      echo -- >>/tmp/exports.$reader
      i=$((i + 1))
    done
  ) &
  readers="$readers $!"
done
wait $writer $readers
expect "the applies beside the exports" "" "$(cat /tmp/apply.err 2>/dev/null)"
expect "the exports beside the applies: stderr" "" "$(cat /tmp/exports.err 2>/dev/null)"
mixed=$(cat /tmp/exports.* | awk '$0 == "--" { if (a != b) print a " " b; a = ""; b = ""; n++; next } /^a=/ { a = substr($0, 3) } /^b=/ { b = substr($0, 3) } END { print n " exports" }')
expect "exports that show slots 0 and 1 of different rounds" "45 exports" "$mixed"

# A bad CONF is refused before the node is opened: with the daemon stopped, the CONF's fault
# is what is said.
stop_node
printf '2 panel\n3 panel\n' >/tmp/bad.conf
run devcfg export /tmp/bad.conf
expect_run "export of a bad CONF without the node" 2 "" "devcfg: export: /tmp/bad.conf: line 2, column 3: the KEY 'panel' is given on line 1 already (nothing fetched)"

finish
