#!/usr/bin/env bash
# devcfg export CONF: the listed slots that a read accepts, as KEY=VALUES lines, a JSON object
# or a file, all from one fetch; the slots it cannot export named on stderr with exit 3; a bad
# CONF refused with exit 2 before the node is opened; what a script reads back from the lines;
# and exports beside writes that change two slots at once, which never show half of a write.
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
succeeds "" write 2 panel 1 -2 258
succeeds "" write 5 board_rev 7
succeeds "" write 9 'my panel' -2147483648 2147483647 0 1 2 3 4
succeeds "" write 12 broken 1
set_byte $area $((12 * 64 + 20)) 0a
succeeds "" write 13 nohead 1
set_byte $area $((13 * 64)) 00
fix_crc $area 13
succeeds "" write 20 twice 1
succeeds "" write 21 twice 2

cat >all.conf <<'EOF'
# the values a board publishes
name:panel      panel.cal
5               board_rev   # by number
"name:my panel" wide-7
EOF
want='panel.cal=1 -2 258
board_rev=7
wide-7=-2147483648 2147483647 0 1 2 3 4'
succeeds "$want" export all.conf
succeeds "$want" export -o - all.conf
succeeds "$want" export all.conf -q --wait 0
succeeds "" export --output=out.txt all.conf
expect "export --output=FILE" "$want" "$(cat out.txt)"
rm out.txt
# --json: each KEY and the object read --json prints of its slot.
succeeds "{
  \"panel.cal\": $(devcfg read --json 2),
  \"board_rev\": $(devcfg read --json 5),
  \"wide-7\": $(devcfg read --json 9)
}" export --json all.conf
cp $area before.bin

# -o FILE: the same bytes, in a new file that no one but its owner may change, whatever the
# umask, by root and by another user (who may read this area).
callers=(devcfg)
if [ "$(id -u)" = 0 ]; then
  as_nobody() { sim_under setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$DEVCFG" "$@"; }
  mkdir out
  chown nobody out
  chmod o+x .
  chmod 644 $area $area.lock $area.node
  callers+=(as_nobody)
fi
for caller in "${callers[@]}"; do
  for mask in 000 022 077; do
    mkdir -p out
    rm -f out/params
    umask $mask
    run $caller export -o out/params all.conf
    umask 022
    expect_run "export -o by $caller under umask $mask" 0 "" ""
    expect "the file of export -o by $caller under umask $mask" "$want" "$(cat out/params)"
    want_mode=$(printf '%o' $((0666 & ~0$mask & ~022)))
    expect "the mode of the file of export -o by $caller under umask $mask" "$want_mode" "$(stat -c %a out/params)"
    expect "the folder after export -o by $caller" "params" "$(ls -A out)"
  done
done
# A file it replaces keeps its mode, and holds the new export whole.
chmod 640 out/params
printf '5 board_rev\n' >one.conf
succeeds "" export -o out/params one.conf
expect "export -o over a file" "board_rev=7" "$(cat out/params)"
expect "export -o over a file: its mode" 640 "$(stat -c %a out/params)"
expect_same_file "the area after the exports" before.bin $area

# Slots it cannot export: one line on stderr each, saying why, then exit 3; standard output (or
# FILE) holds exactly the others, from the same fetch.
cat >some.conf <<'EOF'
2 panel
12 broken
name:broken broken_n
13 nohead
name:nohead nohead_n
17 empty
name:twice twice
name:nope nope
5 board_rev
EOF
incomplete='devcfg: export: broken not exported: slot 12: checksum mismatch: the stored CRC-8 does not match the block
devcfg: export: broken_n not exported: slot 12 (name '"'broken'"'): checksum mismatch: the stored CRC-8 does not match the block
devcfg: export: nohead not exported: slot 13: bad header: the slot holds no block signature and format tag
devcfg: export: nohead_n not exported: no slot holds the name '"'nohead'"'
devcfg: export: empty not exported: slot 17: the slot is empty
devcfg: export: twice not exported: the name '"'twice'"' is held by slots 20 and 21: give the SLOT number
devcfg: export: nope not exported: no slot holds the name '"'nope'"'
devcfg: export: incomplete: 7 of the 9 slots listed not exported, the others exported (exit status 3)'
run devcfg export some.conf
expect_run "export of a CONF with slots a read refuses" 3 $'panel=1 -2 258\nboard_rev=7' "$incomplete"
run devcfg export -o out/some some.conf
expect_run "export -o of a CONF with slots a read refuses" 3 "" "$incomplete"
expect "the file of an incomplete export" $'panel=1 -2 258\nboard_rev=7' "$(cat out/some)"
printf '17 empty\n' >none.conf
run devcfg export --json none.conf
expect_run "export --json of nothing readable" 3 "{}" "devcfg: export: empty not exported: slot 17: the slot is empty
devcfg: export: incomplete: 1 of the 1 slots listed not exported, the others exported (exit status 3)"

# A bad CONF is refused before the node is opened: here there is none, and the CONF's fault
# is what is said, with exit 2 (the CONF's own table of faults is export_conf_test).
printf '2 panel\n5 pa/nel\n' >bad.conf
while IFS='|' read -r args message; do
  eval "set -- $args"
  run without_sim "$DEVCFG" export "$@"
  expect_run "export $args without a node" 2 "" "devcfg: export: $message"
done <<'TABLE'
bad.conf|bad.conf: line 2, column 5: the KEY 'pa/nel' holds '/': a KEY is letters, digits, '_', '-' and '.' only (nothing fetched)
-o out/x bad.conf|bad.conf: line 2, column 5: the KEY 'pa/nel' holds '/': a KEY is letters, digits, '_', '-' and '.' only (nothing fetched)
missing.conf|missing.conf: No such file or directory (nothing fetched)
out|out: Is a directory (nothing fetched)
-o out all.conf|out: Is a directory; only a regular file is replaced (nothing fetched)
''|an empty CONF names no file (- is standard input or output)
TABLE
run without_sim "$DEVCFG" export - <<<'name:panel a b'
expect_run "export of a CONF on standard input" 2 "" "devcfg: export: standard input: line 1, column 14: more than SLOT KEY on the line (a comment starts with '#') (nothing fetched)"
head -c 20000 /dev/zero | tr '\0' '#' >long.conf
run without_sim "$DEVCFG" export long.conf
expect_run "export of a CONF past its bound" 2 "" "devcfg: export: long.conf: line 1, column 16385: the CONF goes on past 16384 bytes, its bound (nothing fetched)"
# A closed standard output: the lines would go nowhere, so nothing is fetched.
closed_stdout() { "$@" >&-; }
run closed_stdout devcfg export all.conf
expect_run "export to a closed standard output" 2 "" "devcfg: export: standard output is closed: the export would go nowhere (redirect it, or give a FILE) (nothing fetched)"
# Without a node, a good CONF fails at the open, and nothing is written.
run without_sim "$DEVCFG" export -o out/none all.conf
expect "export without a node" "1|" "$rc|$out"
expect "export without a node: the folder" "no file" "$([ -e out/none ] && echo file || echo no file)"

# The examples: the CONF is one devcfg takes (here it fails at the node, not at the CONF), and
# the systemd unit is one systemd takes, its devcfg command line one devcfg takes.
run without_sim "$DEVCFG" export "$SOURCE/examples/export/export.conf"
expect "export of examples/export/export.conf without a node: exit status" 1 "$rc"
unit=$SOURCE/examples/export/devcfg-export.service
if command -v systemd-analyze >/dev/null; then
  sed "s|/usr/bin/devcfg|$DEVCFG|" "$unit" >devcfg-export.service
  run systemd-analyze verify "$PWD/devcfg-export.service"
  expect_run "systemd-analyze verify of the example unit" 0 "" ""
else
  echo "skipped: systemd-analyze verify of the example unit (no systemd-analyze)"
fi
exec_start=$(sed -n 's|^ExecStart=/usr/bin/devcfg ||p' "$unit")
mkdir -p run/devcfg etc/devcfg
cp "$SOURCE/examples/export/export.conf" etc/devcfg/
succeeds "" write 3 sensor 4 5
succeeds "" write 7 board_id 2
# (Its paths moved into this folder.)
run devcfg ${exec_start// \// $PWD/}
expect_run "the example unit's command" 0 "" ""
expect "the example unit's file" $'panel_cal=1 -2 258\nboard_id=2\nsensor.offs=4 5' "$(cat run/devcfg/params)"

# The lines read back: a script that splits each at its first '=' and the values at spaces
# gets every value of every slot listed, as a read of the slot gives it.
devcfg export all.conf >params
while IFS= read -r line; do
  key=${line%%=*} values=${line#*=}
  case $key in
  panel.cal) slot=2 ;;
  board_rev) slot=5 ;;
  wide-7) slot=9 ;;
  *) fail "a KEY that all.conf does not list: $key" ;;
  esac
  read -r -a words <<<"$values"
  expect "the values of $key, read back" "$(devcfg read $slot)" "${words[*]}"
done <params
expect "the KEYs read back" "panel.cal board_rev wide-7" "$(cut -d= -f1 params | xargs)"

# Exports beside writes: each apply changes slots 0 and 1 to the same round in one send, and
# several exports at once read them while it goes on. No export shows the two slots of
# different rounds (a fetch of its own per slot would), and none fails or waits out the lock.
printf '0 a 0\n1 b 0\n' | devcfg apply - >/dev/null
printf '0 a\n1 b\n' >pair.conf
(
  for round in $(seq 1 40); do
    printf '0 a %d\n1 b %d\n' $round $round | devcfg --wait 60 apply - >/dev/null || echo "apply $round failed" >>apply.err
  done
) &
writer=$!
pids=()
for reader in 1 2 3; do
  (
    for i in $(seq 1 30); do
      devcfg --wait 60 export pair.conf >>"exports.$reader" 2>>exports.err || echo "export failed: $?" >>exports.err
      echo -- >>"exports.$reader"
    done
  ) &
  pids+=($!)
done
wait $writer "${pids[@]}"
expect "the applies beside the exports" "" "$(cat apply.err 2>/dev/null || true)"
expect "the exports beside the applies: stderr" "" "$(cat exports.err 2>/dev/null || true)"
mixed=$(cat exports.* | awk '$0 == "--" { if (a != b) print a " " b; a = ""; b = ""; next } /^a=/ { a = substr($0, 3) } /^b=/ { b = substr($0, 3) }')
expect "exports that show slots 0 and 1 of different rounds" "" "$mixed"
expect "exports beside the applies" 90 "$(grep -c -- '^--$' exports.* | awk -F: '{ n += $2 } END { print n }')"

finish
