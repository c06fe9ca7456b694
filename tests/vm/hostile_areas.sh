# The table of hostile areas that every front end of the simulated driver's area store must
# judge alike (the preload simulator and scripts/vm on the host, devcfg-node in the guest):
# sourced by vm_test.sh (bash) and by parity_node.sh (busybox sh in the guest). Each row: the
# case, then the line a refusal of `devcfg write` gives for it, AREA standing for the area's path
# ("-": the write is served). Run as root: the files of another user are made with chown.
hostile_areas="write-protected|area file AREA is write-protected (mode 0444); refusing the write
group-writable|area file AREA can be written by group 1000 (mode 0664); refusing it as root (fix it with chmod g-w AREA)
another-user|area file AREA is owned by user 1000, not root: another user could change it; refusing it as root (make it root's with chown root AREA, or remove it)
symlink|area file AREA is a symbolic link, not a regular file; refusing it
fifo|area file AREA is a FIFO, not a regular file; refusing it
hard-link|area file AREA has 2 names (hard links), and a write would replace it under this name alone; refusing the write (copy it to a file of its own)
wrong-size|area file AREA is 100 bytes, not 2048; refusing it (the file is left as it is)
lock-of-another-user|lock file AREA.lock is owned by user 1000, not root: another user could change it; refusing it as root (make it root's with chown root AREA.lock, or remove it)
lock-symlink|cannot open lock file AREA.lock: it is a symbolic link, which is never followed
node-fifo|node file AREA.node is a FIFO, not a regular file; refusing it"

# make_hostile_area CASE FILE: makes FILE (and the names beside it) as the case has it; its
# folder is made first.
make_hostile_area() {
  mkdir -p "${2%/*}"
  case $1 in
    symlink | fifo | wrong-size) ;;
    *) head -c 2048 /dev/zero >"$2" ;;
  esac
  case $1 in
    write-protected) chmod 444 "$2" ;;
    group-writable) chown 0:1000 "$2" && chmod 664 "$2" ;;
    another-user) chown 1000:1000 "$2" ;;
    symlink) head -c 2048 /dev/zero >"$2.target" && ln -s "$2.target" "$2" ;;
    fifo) mkfifo "$2" ;;
    hard-link) ln "$2" "$2.other" ;;
    wrong-size) head -c 100 /dev/zero >"$2" ;;
    lock-of-another-user) : >"$2.lock" && chown 1000 "$2.lock" ;;
    lock-symlink) ln -s "$2.target" "$2.lock" ;;
    node-fifo) mkfifo "$2.node" ;;
  esac
}

# verdict CASE RC LINES: "CASE: served" for RC 0, else "CASE: refused: " and the first line of
# LINES.
verdict() {
  if [ "$2" -eq 0 ]; then
    echo "$1: served"
  else
    echo "$1: refused: $(printf '%s\n' "$3" | head -n 1)"
  fi
}
