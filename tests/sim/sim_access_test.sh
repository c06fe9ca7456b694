#!/usr/bin/env bash
# Who may write the area, and what a write keeps. A write to an area file without any write
# bit (write-protected, for root too) or one the caller may not write by the system's access
# rules fails like a driver refusing the request and leaves the file as it is; a write keeps
# the file's mode, and its owner when root writes. The lock file lets everyone who may read
# the area lock it, and nobody else, whatever the umask. Root refuses an area or lock file that
# another user owns or that every user or a group other than root's may write. Run as root, the cases of another user run as nobody in a
# folder that both may use.
source "$(dirname "$0")/../doubles/harness.sh"

area=devcfg-area.bin

mode_owner() { stat -c '%a %U:%G' "$1"; }

# area_file MODE OWNER: a fresh zero area of MODE owned by OWNER (user:group), no lock file.
area_file() {
  rm -f $area $area.lock $area.node
  zeros 2048 >$area
  chown "$2" $area
  chmod "$1" $area
}

# write_kept WHO MODE OWNER AFTER: WHO (probe, nobody_probe) writes an area file of MODE owned
# by OWNER; the write succeeds, the area holds it, its mode and owner are then AFTER, and only
# the area, its lock file and the node's file are left.
write_kept() {
  local what="$1 writes an area of mode $2 owned by $3"
  area_file "$2" "$3"
  run "$1" fill 0x11 1
  expect_run "$what" 0 "" ""
  run "$1" check 1 0x11
  expect_run "$what: read back" 0 "" ""
  expect "$what: mode and owner" "$4" "$(mode_owner $area)"
  expect "$what: files left" "$area $area.lock $area.node" "$(echo $area*)"
}

# write_refused WHO MODE OWNER LINE: WHO's write to an area file of MODE owned by OWNER fails
# with LINE from the simulator; the area keeps its bytes, mode and owner, no new file is left
# beside it, and a read still works.
write_refused() {
  local what="$1 writes an area of mode $2 owned by $3"
  area_file "$2" "$3"
  cp -f $area before.bin
  run "$1" fill 0x11 1
  expect_run "$what" 1 "" "$4
area_probe: write 0 of 0x11 failed"
  expect_same_file "$what: bytes" before.bin $area
  expect "$what: mode and owner" "$2 $3" "$(mode_owner $area)"
  [ -z "$(compgen -G "$area.tmp*")" ] || fail "$what: a new file is left"
  run "$1" check 1 0x00
  expect_run "$1 reads an area of mode $2 owned by $3" 0 "" ""
}

protected() { echo "devcfg_sim: area file $area is write-protected (mode 0$1); refusing the write"; }
me=$(id -un):$(id -gn)

# The caller's own files: no write bit is write-protected; otherwise the mode stays.
write_refused probe 444 "$me" "$(protected 444)"
write_refused probe 400 "$me" "$(protected 400)"
write_kept probe 640 "$me" "640 $me"
write_kept probe 604 "$me" "604 $me"
write_kept probe 750 "$me" "750 $me"

if [ "$(id -u)" -ne 0 ]; then
  echo "not run as root: the cases of other users are skipped"
  finish
  exit
fi

# Root trusts no area that another user owns or that every user may write: a read and a
# write are refused with a line that says how to fix it, and the file stays as it was.
# root_refuses MODE OWNER LINE [LOCK_MODE LOCK_OWNER]: root's read and write of an area of
# MODE owned by OWNER (beside a lock file of LOCK_MODE owned by LOCK_OWNER, when given) fail
# with LINE.
root_refuses() {
  area_file "$1" "$2"
  if [ $# -ge 5 ]; then
    : >$area.lock
    chown "$5" $area.lock
    chmod "$4" $area.lock
  fi
  cp -f $area before.bin
  run probe check 1 0x00
  expect_run "root reads: $*" 1 "" "devcfg_sim: $3
area_probe: read 0 failed"
  run probe fill 0x11 1
  expect_run "root writes: $*" 1 "" "devcfg_sim: $3
area_probe: write 0 of 0x11 failed"
  expect_same_file "root writes: $*: bytes" before.bin $area
  expect "root writes: $*: mode and owner" "$1 $2" "$(mode_owner $area)"
}
owned() { echo "$1 $2 is owned by user $3, not root: another user could change it; refusing it as root (make it root's with chown root $2, or remove it)"; }
loose() { echo "$1 $2 can be written by every user (mode 0$3); refusing it as root (fix it with chmod o-w $2)"; }
grouped() { echo "$1 $2 can be written by group 65534 (mode 0$3); refusing it as root (fix it with chmod g-w $2)"; }
root_refuses 600 nobody:nogroup "$(owned "area file" $area 65534)"
root_refuses 444 nobody:nogroup "$(owned "area file" $area 65534)"
root_refuses 666 root:root "$(loose "area file" $area 666)"
root_refuses 602 root:root "$(loose "area file" $area 602)"
root_refuses 600 root:root "$(owned "lock file" $area.lock 65534)" 600 nobody:nogroup
root_refuses 600 root:root "$(loose "lock file" $area.lock 646)" 646 root:root
root_refuses 660 root:nogroup "$(grouped "area file" $area 660)"
root_refuses 620 root:nogroup "$(grouped "area file" $area 620)"
root_refuses 600 root:root "$(grouped "lock file" $area.lock 660)" 660 root:nogroup
# Root's own area of another group keeps its owner and mode; so does one that root's own
# group may write.
write_kept probe 640 root:nogroup "640 root:nogroup"
write_kept probe 660 root:root "660 root:root"

# The user nobody runs copies of the programs from a folder it may read, on areas in a folder
# that both may use.
chmod 711 "$work"
mkdir -m 755 bin
cp "$PROBE" "$SIM" bin/
export PROBE=$work/bin/${PROBE##*/} SIM=$work/bin/${SIM##*/}
nobody_probe() { sim_under setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$PROBE" "$@"; }
mkdir -m 777 shared
cd shared

denied="devcfg_sim: cannot open area file $area for writing: Permission denied; refusing the write"
write_refused nobody_probe 644 root:root "$denied"
write_refused nobody_probe 640 root:nogroup "$denied"
write_refused nobody_probe 444 nobody:nogroup "$(protected 444)"
# A user other than root cannot give the new file another owner: it becomes theirs; the group
# stays when they belong to it.
write_kept nobody_probe 666 root:root "666 nobody:nogroup"
write_kept nobody_probe 660 root:nogroup "660 nobody:nogroup"

# A lock file that root creates has the area's owner, group, and group and other read
# permissions, whatever root's umask, so the users who may read the area may lock it; the
# node's file has the area's owner, group and mode, neither wider nor narrower.
# lock_for MODE OWNER MODE_OWNER NODE_MODE: root reads an area of MODE owned by OWNER under
# umask 077 and 000, creating the lock file and the node's file; they must then have
# MODE_OWNER and NODE_MODE (stat's "%a %U:%G"), and nobody can read the area.
lock_for() {
  local mask
  for mask in 077 000; do
    area_file "$1" "$2"
    (umask $mask && probe check 1 0x00)
    expect "lock beside an area of mode $1 owned by $2 (umask $mask)" "$3" "$(mode_owner $area.lock)"
    expect "node file beside an area of mode $1 owned by $2 (umask $mask)" "$4" "$(mode_owner $area.node)"
  done
  run nobody_probe check 1 0x00
  expect_run "nobody reads an area of mode $1 owned by $2 with root's lock" 0 "" ""
}
lock_for 604 root:root "604 root:root" "604 root:root"
lock_for 644 root:root "644 root:root" "644 root:root"
lock_for 640 root:nogroup "640 root:nogroup" "640 root:nogroup"
lock_for 444 root:root "644 root:root" "444 root:root"

# A user's own new area and its lock are 0600 under any umask, even one that takes the owner's
# own bits (a lock without them would refuse every later write of that user); a lock that is
# there but cannot be opened is said to be so, not to be missing.
for mask in 0200 0400 0600; do
  rm -f $area $area.lock $area.node
  (umask $mask && nobody_probe check 1 0x00)
  run nobody_probe fill 0x11 1
  expect_run "nobody writes its own area made under umask $mask" 0 "" ""
  expect "modes of nobody's area, lock and node file made under umask $mask" "600 600 600" "$(stat -c %a $area $area.lock $area.node | tr '\n' ' ' | sed 's/ $//')"
done
chmod 200 $area.lock
run nobody_probe fill 0x11 1
expect_run "nobody writes its area beside a lock it cannot open" 1 "" "devcfg_sim: cannot open lock file $area.lock: Permission denied; refusing the write (reads are served without it)
area_probe: write 0 of 0x11 failed"

# In a folder the caller may not write, the node's file cannot be made: the node cannot be
# opened, and the line says which file and what to do. Once root's first open made it, the
# caller reads.
mkdir -m 755 closed
area_file 644 root:root
mv $area closed/
node_line="devcfg_sim: cannot create node file closed/$area.node: Permission denied (the first open of the node makes it: open it once as a user who may write the folder, or make the file there)"
DEVCFG_SIM_AREA=closed/$area run nobody_probe check 1 0x00
expect_run "nobody reads root's area in a folder it may not write" 1 "" "$node_line
area_probe: read 0 failed"
DEVCFG_SIM_AREA=closed/$area probe check 1 0x00
DEVCFG_SIM_AREA=closed/$area run nobody_probe check 1 0x00
expect_run "nobody reads there once root opened the node" 0 "" ""

# A new file that cannot take the area's place (a folder with the sticky bit, an area of
# another user) is removed again.
cd ..
mkdir -m 1777 sticky
cd sticky
area_file 666 root:root
cp $area before.bin
run nobody_probe fill 0x11 1
expect_run "nobody replaces root's area in a sticky folder" 1 "" \
  "devcfg_sim: cannot replace area file $area: Operation not permitted
area_probe: write 0 of 0x11 failed"
expect_same_file "root's area in a sticky folder" before.bin $area
expect "files left in the sticky folder" "before.bin $area $area.lock $area.node" "$(echo *)"

finish
