#!/usr/bin/env bash
# Names planted at and beside the area, as in a shared folder where the simulator runs as
# root: a symbolic link, FIFO, directory or device in place of the area, its lock file or the
# node's file, a symbolic link at the name of the old temporary file, a file of the wrong size.
# Nothing is followed, nothing blocks, nothing is created beside a path that is refused, and
# every file stays as it was.
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin
# A root-only file of the area's size: what a followed link would read or overwrite.
head -c 2048 /dev/urandom >victim
chmod 600 victim

# refused WHAT LINE: a raw read and a raw write both fail with LINE from the simulator, within
# a bounded time, and leave the folder exactly as it was.
refused() {
  local before
  before=$(folder)
  run sim_under timeout 60 -- "$PROBE" check 1 0x00
  expect_run "$1: read" 1 "" "$2
area_probe: read 0 failed"
  run sim_under timeout 60 -- "$PROBE" fill 0x11 1
  expect_run "$1: write" 1 "" "$2
area_probe: write 0 of 0x11 failed"
  expect "$1: the folder afterwards" "$before" "$(folder)"
}

# planted NAME LINE CMD...: CMD NAME puts something at NAME; requests are then refused with
# LINE. NAME is removed again, and the files beside it had they been made.
planted() {
  local name=$1 line=$2
  shift 2
  "$@" "$name"
  refused "$name made by '$*'" "$line"
  rm -rf "$name" "$name.lock" "$name.node"
}

not_regular() { echo "devcfg_sim: $1 is $2, not a regular file; refusing it"; }
null_device() { mknod "$1" c 1 3; }
short_file() { head -c 100 /dev/zero >"$1"; }

# In place of the area: refused before any lock file is made beside it.
planted $area "$(not_regular "area file $area" "a symbolic link")" ln -s victim
planted $area "$(not_regular "area file $area" "a symbolic link")" ln -s new-file
planted $area "$(not_regular "area file $area" "a FIFO")" mkfifo
planted $area "$(not_regular "area file $area" "a directory")" mkdir
[ "$(id -u)" -ne 0 ] || planted $area "$(not_regular "area file $area" "a character device")" null_device
planted $area "devcfg_sim: area file $area is 100 bytes, not 2048; refusing it (the file is left as it is)" short_file
# A path through a regular file cannot even be examined.
zeros 2048 >not-a-folder
DEVCFG_SIM_AREA=not-a-folder/$area refused "a path through a regular file" \
  "devcfg_sim: cannot examine area file not-a-folder/$area: Not a directory"
rm not-a-folder

# In place of the lock file beside a good area, whose node's file a first run made.
zeros 2048 >$area
probe check 1 0x00
rm $area.lock
lock_link="devcfg_sim: cannot open lock file $area.lock: it is a symbolic link, which is never followed"
planted $area.lock "$lock_link" ln -s victim
planted $area.lock "$lock_link" ln -s new-file
planted $area.lock "$(not_regular "lock file $area.lock" "a FIFO")" mkfifo
planted $area.lock "$(not_regular "lock file $area.lock" "a directory")" mkdir

# In place of the node's file: the node cannot be opened, with one line that says why (never a
# lock that some other file or every area shares).
rm $area.node
zeros 2048 >$area
node_link="devcfg_sim: cannot open node file $area.node: it is a symbolic link, which is never followed"
planted $area.node "$node_link" ln -s victim
planted $area.node "$node_link" ln -s new-file
planted $area.node "$(not_regular "node file $area.node" "a FIFO")" mkfifo
planted $area.node "$(not_regular "node file $area.node" "a directory")" mkdir
[ "$(id -u)" -ne 0 ] || planted $area.node "$(not_regular "node file $area.node" "a character device")" null_device
second_name() { : >other-name && ln other-name "$1"; }
planted $area.node "devcfg_sim: node file $area.node has 2 names (hard links), so its lock would be shared with another file; refusing it (remove it: the next open makes it anew)" second_name
rm other-name
if [ "$(id -u)" -eq 0 ]; then
  nobodys() { : >"$1" && chown nobody "$1"; }
  planted $area.node "devcfg_sim: node file $area.node is owned by user 65534, not root: another user could change it; refusing it as root (make it root's with chown root $area.node, or remove it)" nobodys
fi
# devcfg, whose lock polls the node, says it once.
mkfifo $area.node
run devcfg --wait 1 list
expect_run "devcfg list beside a FIFO at $area.node" 1 "" "$(not_regular "node file $area.node" "a FIFO")
devcfg: list: the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
rm $area.node

# A link at the name the write's new file once had is not followed: the new file has a name
# of its own, the write succeeds, and no new file is left behind.
ln -s victim $area.tmp
cp victim victim.before
run probe fill 0x33 1
expect_run "write beside a link at $area.tmp" 0 "" ""
run probe check 1 0x33
expect_run "read after it" 0 "" ""
expect_same_file "the file behind $area.tmp" victim.before victim
expect "names beside the area" "$area $area.lock $area.node $area.tmp" "$(echo $area*)"
[ -L $area.tmp ] || fail "$area.tmp is no longer a link"

finish
