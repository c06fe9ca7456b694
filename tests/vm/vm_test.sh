#!/usr/bin/env bash
# The tests on the real ARM kernel, run by `scripts/vm test` for one ARM build (DEVCFG_VM_BUILD):
# each case is one `scripts/vm run` (a boot of its own) whose exit status, stdout and stderr are
# compared with what is expected (a line "report: ..." of stdout is shown instead). The cases
# that take a node through many steps run a guest script of this folder (guest_*.sh). Several
# boots run at once.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${DEVCFG_VM_BUILD:-build/arm-gcc}
[[ $build == /* ]] || build=$top/$build
# fail, expect, finish and with_sim; each test in a fresh directory ($work).
source "$top/tests/doubles/harness.sh"
# A case's boot that takes longer has hung (the longest takes well under a minute).
export DEVCFG_VM_TIMEOUT=${DEVCFG_VM_TIMEOUT:-300}
jobs=$(($(nproc) / 2))
[ "$jobs" -ge 1 ] || jobs=1
[ "$jobs" -le 4 ] || jobs=4

# selected NAME: the case runs: DEVCFG_VM_CASES, a grep pattern, selects the cases whose names
# it matches (all when it is empty).
selected() { [ -z "${DEVCFG_VM_CASES:-}" ] || grep -q -- "$DEVCFG_VM_CASES" <<<"$1"; }

# vm_case NAME RC STDOUT STDERR VM-RUN-ARGS...: starts `scripts/vm run VM-RUN-ARGS...` in the
# background (at most $jobs at once); vm_check compares its results with RC, STDOUT and STDERR
# (each liblog line reduced to its priority letter and message, the path of a console log to
# CONSOLE).
declare -a case_dirs=()
vm_case() {
  local name=$1
  selected "$name" || return 0
  local dir
  dir=$(mktemp -d "$scratch/case.XXXXXX")
  printf '%s\n' "$1" >"$dir/name"
  printf '%s' "$2" >"$dir/want_rc"
  printf '%s' "$3" >"$dir/want_out"
  printf '%s' "$4" >"$dir/want_err"
  shift 4
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  (
    set +e
    "$top/scripts/vm" run "$@" >"$dir/out" 2>"$dir/err"
    echo $? >"$dir/rc"
  ) &
  case_dirs+=("$dir")
}

# vm_check: waits for every case started and compares its results.
vm_check() {
  wait
  local dir name err
  for dir in "${case_dirs[@]}"; do
    name=$(cat "$dir/name")
    err=$(short_log_lines "$dir/err" | sed -e 's/console log: .*/console log: CONSOLE/')
    expect "$name: exit status" "$(cat "$dir/want_rc")" "$(cat "$dir/rc")"
    # A line "report: ..." is what a guest script measured: shown, not compared.
    sed -n "s/^report: /$name: /p" "$dir/out"
    # The writers and readers at once must say how many updates the race lost.
    if [ "$name" = guest_concurrency.sh ] && ! grep -Eq '^report: lost updates: [0-9]+ of [0-9]+ writes' "$dir/out"; then
      fail "$name: no report of the lost updates"
    fi
    expect "$name: stdout" "$(cat "$dir/want_out")" "$(grep -v '^report: ' "$dir/out")"
    expect "$name: stderr" "$(cat "$dir/want_err")" "$err"
  done
  case_dirs=()
}

# The library's lines for a slot read whose transfer cannot open the node.
open_failed="E $(log_line OPEN_FAILED)
E $(log_line FETCH_FAILED -1)"
# devcfg opens the node first for its lock.
devcfg_cannot_open="devcfg: read: the control node /dev/qv_rpmb_ctl cannot be opened"
read_request="0x21560787 0x53454E53"

# What reaches the host, and what does not: stdout and stderr apart, the exit status, and no
# kernel message (a line written to the kernel log at the console's level).
vm_case "streams and status" 7 "to stdout" "to stderr" \
  --no-node -- sh -c 'echo to stdout; echo to stderr >&2; echo "<2>vm test: a kernel message" >/dev/kmsg; exit 7'

# A caller the node's mode keeps out: the kernel refuses the open, the library returns -1 with
# its line, devcfg names the reason; with a mode that lets everyone in, the same caller gets
# the area.
vm_case "devcfg as uid 1000, node 0600" 1 "" "$devcfg_cannot_open: Permission denied (the caller must be allowed to open the node for reading and writing: it has owner 0, group 0 and mode 0600; under SELinux, look for an avc denial in the kernel log)" \
  --user 1000 -- devcfg read 0
vm_case "slot read as uid 1000, node 0600" 1 "read_dev_params -1:" "$open_failed" \
  --user 1000 -- "$build/tests/vm/vm_slots" read 0
vm_case "request as uid 1000, node 0600" 0 "ioctl -1 errno Permission denied status 0" "" \
  --user 1000 -- area_probe send $read_request
vm_case "request as uid 1000, node 0666" 0 "ioctl 0 errno 0 status 0" "" \
  --user 1000 --node-mode 0666 -- area_probe send $read_request

# No node at all: ENOENT, the same way.
vm_case "devcfg, no node" 1 "" "$devcfg_cannot_open: No such file or directory (is the driver loaded? Without a device, serve the node with devcfg-node or preload the simulator libdevcfg_sim.so; see the README)" \
  --no-node -- devcfg read 0
vm_case "slot read, no node" 1 "read_dev_params -1:" "$open_failed" \
  --no-node -- "$build/tests/vm/vm_slots" read 0
vm_case "request, no node" 0 "ioctl -1 errno No such file or directory status 0" "" \
  --no-node -- area_probe send $read_request

# A program the guest does not have is a run that could not be made.
vm_case "missing program" 125 "" "scripts/vm: cannot run no-such-program: No such file or directory; console log: CONSOLE" \
  --no-node -- no-such-program

# Requests the library never sends, answered by the node as the simulator answers them (the
# same probe under the preloaded simulator, through qemu-arm on this host).
requests=("0x21560787 0" "0x12345678 0x53454E53" "0x21560786 0x53454E54" "$read_request 0x2A761728" "$read_request 0xC8102A76")
sim_answers=$(
  for request in "${requests[@]}"; do
    # shellcheck disable=SC2086
    EMULATOR=qemu-arm SIM=$build/sim/preload/libdevcfg_sim.so with_sim "$build/tests/sim/area_probe" send $request 2>>sim.err
  done
)
vm_case "requests answered as the simulator does" 0 "$sim_answers" "" \
  -- sh -c 'for request; do area_probe send $request; done' requests "${requests[@]}"
# A write whose record the caller may write only in part (its first N bytes, the rest in a
# read-only page) fails with EFAULT and is never stored, for every N.
vm_case "writes whose records are writable in part" 0 \
  "writes with 1 to 2063 writable bytes: 2063 refused with EFAULT, 0 changed the area" "" \
  -- area_probe send-split 1 2063 0x44

# The guest scripts: many steps on one node each; and devcfg-node's own test on a real kernel
# (its readiness, mode and owner, signals, faults).
for script in "$top"/tests/vm/guest_*.sh "$top"/tests/sim/node_kernel_test.sh; do
  vm_case "${script##*/}" 0 "all checks passed" "" --no-node -- sh "/opt/devcfg/tests/${script##*/}"
done

# The area comes from a host file (missing: 2048 zero bytes) and goes back to it at the end:
# what devcfg writes in one run is there for the next.
abc=cc556162630000000000000000000000c003c50401000000c504feffffffc504020100000000000000000000000000000000000000000000000000000000005b
# slots FILE: "SLOT HEX" for each slot of an area file that is not 64 zero bytes, then its size.
slots() {
  od -An -v -tx1 -w64 "$1" | tr -d ' ' | grep -vnx '0\{128\}' | sed 's/^\([0-9]*\):/\1 /' | while read -r line hex; do
    echo "$((line - 1)) $hex"
  done
  stat -c 'size %s' "$1"
}
# A guest that does not finish in time: 125, and the console log is kept where it says.
if selected "guest out of time"; then
  set +e
  DEVCFG_VM_TIMEOUT=1 "$top/scripts/vm" run -- true >timeout.out 2>timeout.err
  rc=$?
  set -e
  expect "guest out of time: exit status and stderr" "125|scripts/vm: the guest did not finish within 1 s; console log: CONSOLE" \
    "$rc|$(sed 's/console log: .*/console log: CONSOLE/' timeout.err)"
  console=$(sed -n 's/.*console log: //p' timeout.err)
  [ -n "$console" ] && [ -f "$console" ] || fail "guest out of time: no console log at \"$console\""
fi

# scripts/vm as a command among others. Refused before any boot: an unknown option, a bad
# time bound, a folder as PROGRAM, a script whose interpreter the guest lacks, an --area in a
# folder that does not exist.
usage_lines="usage: scripts/vm run [--user UID] [--node-mode MODE] [--area FILE] [--no-node] -- PROGRAM [ARG...]
       scripts/vm test"
vm_case "unknown option" 125 "" "scripts/vm: unknown option --bogus
$usage_lines" --bogus -- true
vm_case "PROGRAM without --" 125 "" "scripts/vm: true: PROGRAM and its arguments come after --, as in: scripts/vm run [OPTION...] -- true
$usage_lines" true
printf '#!/bin/sh\r\necho hi\r\n' >crlf.sh
vm_case "script with CRLF line ends" 125 "" "scripts/vm: $work/crlf.sh: its first line ends in a carriage return (CRLF line ends), so the kernel would look for the interpreter \"/bin/sh\\r\"; convert it to LF line ends" -- "$work/crlf.sh"
vm_case "folder as program" 125 "" "scripts/vm: $work is a folder, not a program" -- "$work"
printf '#!/usr/bin/python3\nprint(1)\n' >python.py
vm_case "interpreter missing in the guest" 125 "" "scripts/vm: $work/python.py: its interpreter \"/usr/bin/python3\" is not in the guest (the guest has busybox: /bin/sh and its applets in /bin)" -- "$work/python.py"
vm_case "area in a missing folder" 125 "" "scripts/vm: --area $work/missing/area.bin: the folder $work/missing does not exist" --area "$work/missing/area.bin" -- true
if selected "time bounds"; then
  for bound in 0 abc -5 1.5; do
    set +e
    DEVCFG_VM_TIMEOUT=$bound "$top/scripts/vm" run -- true >bound.out 2>bound.err
    rc=$?
    set -e
    expect "time bound \"$bound\"" "125|scripts/vm: DEVCFG_VM_TIMEOUT is \"$bound\": it must be a whole number of seconds from 1 to 999999" "$rc|$(cat bound.err)"
  done
fi

# After a boot: PROGRAM's output goes through the caller's own descriptor, in order with the
# caller's writes; a pipe that closes early ends the run at once with 141; output that cannot
# be written (a full device, a closed stdout) fails the run; a failed run keeps only its
# console log. Each check runs in the background, and is compared once all have ended.
# as_command NAME SCRIPT: runs the bash SCRIPT (with $vm the script) in the background; its
# output goes to NAME.out.
vm="$top/scripts/vm"
declare -a command_pids=()
as_command() {
  selected "$1" || return 0
  vm=$vm bash -c "$2" >"$1.out" 2>&1 &
  command_pids+=($!)
}
as_command order '{ echo before; "$vm" run --no-node -- sh -c "echo GUEST-LINE-1; echo GUEST-LINE-2"; echo after; } >log; cat log'
as_command closed-pipe 'SECONDS=0; timeout 120 "$vm" run --no-node -- sh -c "yes | head -c 50000000" | head -c 4; echo " ${PIPESTATUS[0]}"'
as_command full-device '"$vm" run --no-node -- echo lost >/dev/full; echo "rc $?"'
as_command closed-stdout '"$vm" run --no-node -- echo lost >&-; echo "rc $?"'
as_command failed-run-folder 'umask 000; "$vm" run --no-node -- no-such-program 2>failed.err; echo "rc $?"; log=$(sed -n "s/.*console log: //p" failed.err); stat -c "%a %n" "$(dirname "$log")" "$log" | sed "s|$(dirname "$log")|RUN|"'
# Signals, however they come: qemu ends with scripts/vm, even when scripts/vm is killed
# (nothing is left holding the area's lock or the caller's stdout, whose reader sees the end);
# a signal it can catch also removes the run's folder; the status is 128 + the signal. Each
# row: the name, the signal, how it is started and sent, the status, what is left.
#   terminal: as a terminal delivers it, every signal at its default action (env undoes the
#     ignored SIGINT of a script's background job, and the SIGHUP that nohup ignores); group: the same in a process group of its own (job control), the
#     signal sent to the whole group, as Ctrl-C does; ignored: a script's background job,
#     where SIGINT is ignored and stays so (the run goes on to its end).
signal_cases=(
  "INT INT terminal 130 removed"
  "INT-group INT group 130 removed"
  "INT-ignored INT ignored 0 removed"
  "TERM TERM terminal 143 removed"
  "HUP HUP terminal 129 removed"
  "USR1 USR1 terminal 138 removed"
  "ALRM ALRM terminal 142 removed"
  "KILL KILL terminal 137 left"
  "PIPE PIPE terminal 141 removed"
  "SYS SYS terminal 159 removed"
  "BUS BUS terminal 135 removed"
  "TRAP TRAP terminal 133 removed"
  "STKFLT STKFLT terminal 144 removed"
  "PWR PWR terminal 158 removed"
  "IO IO terminal 157 removed"
  "RTMIN RTMIN terminal 162 removed"
)
for row in "${signal_cases[@]}"; do
  read -r name sig how _ _ <<<"$row"
  guest='sh -c "echo started; sleep 200"'
  [ "$how" != ignored ] || guest='sh -c "echo started; sleep 3; echo finished"'
  case $how in
    terminal) start='env --default-signal "$vm"' target='$pid' ;;
    group) start='set -m; env --default-signal "$vm"' target='-- -$pid' ;;
    ignored) start='"$vm"' target='$pid' ;;
  esac
  # (The shell's own notices of its jobs, "Killed" and the like, go nowhere.)
  as_command "signal-$name" "f=sig-$name"'
    exec 2>/dev/null
    mkfifo $f.fifo
    timeout 600 cat $f.fifo >$f.out &
    reader=$!
    '"$start"' run --no-node --area "$PWD/$f.bin" -- '"$guest"' >$f.fifo 2>&1 &
    pid=$!
    set +m
    tries=0
    until grep -qs started $f.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
    qemu=$(pgrep -P $pid qemu-system-arm)
    folder=$(tr "\\0" "\\n" </proc/$qemu/cmdline | sed -n "s|/initrd.gz\$||p")
    kill -'"$sig $target"' 2>/dev/null
    status=0
    wait $pid 2>/dev/null || status=$?
    echo "status $status"
    tries=0
    while kill -0 "$qemu" 2>/dev/null && [ $tries -lt 300 ]; do sleep 0.1; tries=$((tries + 1)); done
    kill -0 "$qemu" 2>/dev/null && echo "qemu still runs"
    reader_status=0
    wait $reader || reader_status=$?
    echo "the reader of its output ended with $reader_status"
    flock -n $f.bin.vm-lock true || echo "the area is still held"
    if [ -n "$folder" ] && [ ! -e "$folder" ]; then echo "run folder removed"; else echo "run folder left"; fi
    cat $f.out'
done
# The guest's tree has fixed modes whatever the caller's umask: a user that PROGRAM runs as
# can change none of it, and the guest's area and its lock are root's alone, as a new area
# is on the host (where it comes back 0600, beside its locks, 0600 too).
guest_tree_tries='for try in "mv /tmp/mine /var/devcfg/area.bin" "cat /var/devcfg/area.bin" "area_probe hold /var/devcfg/area.bin.lock 0" "touch /x" "touch /bin/x" "mkdir /run/x" "touch /opt/devcfg/bin/x"; do $try >/dev/null 2>&1; echo "$? $try"; done'
for mask in 000 077; do
  as_command "umask-$mask" 'umask '$mask'
    "$vm" run --user 1000 --area "$PWD/umask-'$mask'.bin" -- sh -c '\''stat -c "%a %u %n" / /bin /run /var/devcfg /opt/devcfg/bin /var/devcfg/area.bin /var/devcfg/area.bin.lock; head -c 2048 /dev/zero | tr "\0" U >/tmp/mine; '"$guest_tree_tries"\''
    echo "rc $?"
    ls umask-'$mask'.bin 2>&1 | sed "s/.*: //"
    "$vm" run --area "$PWD/umask-'$mask'.bin" -- devcfg write 1 x 1
    stat -c "%a %s %n" umask-'$mask'.bin*'
done
# A stderr that cannot be written fails the run (125), as one that is closed does, before the
# boot (nothing of PROGRAM runs).
as_command stderr-full '"$vm" run --no-node -- sh -c "echo err >&2" 2>/dev/full; echo "rc $?"'
as_command stderr-closed '"$vm" run --no-node -- echo lost 2>&-; echo "rc $?"'
# A stdout that is non-blocking and read slowly (a pause once the output has begun) gets all
# of PROGRAM's output.
as_command nonblocking-stdout '/usr/bin/python3 -c "import os, sys; os.set_blocking(1, False); os.execv(sys.argv[1], sys.argv[1:])" "$vm" run --no-node -- head -c 2097152 /dev/zero | { dd bs=1 count=1 of=/dev/null status=none; sleep 2; wc -c; }; echo "rc ${PIPESTATUS[0]}"'
# A change that another writer (here the preload simulator on the host) makes to the area
# during the run is kept: the area is not written back, and the run says so.
as_command area-changed-meanwhile 'head -c 2048 /dev/zero >meanwhile.bin
  "$vm" run --area "$PWD/meanwhile.bin" -- sh -c "devcfg write 5 guest 2; echo started; sleep 30" >meanwhile.out 2>meanwhile.err &
  pid=$!
  tries=0
  until grep -qs started meanwhile.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  DEVCFG_SIM_AREA=$PWD/meanwhile.bin qemu-arm -E LD_PRELOAD='"$build"'/sim/preload/libdevcfg_sim.so '"$build"'/tools/devcfg/devcfg write 4 host 1
  wait $pid
  echo "rc $?"
  sed -e "s/area is kept at [^;]*/area is kept at KEPT/" -e "s/console log: .*/console log: CONSOLE/" meanwhile.err
  echo "slot 4:$(od -An -tx1 -j 256 -N 2 meanwhile.bin) slot 5:$(od -An -tx1 -j 320 -N 2 meanwhile.bin)"'
# A PROGRAM whose name holds a newline runs as any other; the messages of refusals name
# the cause, in the C locale's words whatever LANG says.
as_command newline-name 'printf "#!/bin/sh\necho \"ran as \$0\"\n" >"two
lines.sh"
  "$vm" run --no-node -- "$PWD/two
lines.sh"; echo "rc $?"'
as_command unknown-locale 'env LANG=xx_XX.UTF-8 LC_ALL=xx_XX.UTF-8 "$vm" run --bogus -- true; echo "rc $?"'
as_command help '"$vm" --help | head -n 2; "$vm" run --help >/dev/null; echo "rc $?"'
# The area goes back only as a regular file of 2048 bytes, with the host file's owner and
# mode (another user's area is refused as root, as the simulator refuses it); a second run on
# an area that a run holds is refused.
as_command area-too-big 'head -c 2048 /dev/zero >guest-big.bin; "$vm" run --area "$PWD/guest-big.bin" -- sh -c "head -c 10000000 /dev/zero >/var/devcfg/area.bin" 2>&1 | sed "s/console log: .*/console log: CONSOLE/"; stat -c "%s" guest-big.bin'
as_command area-link 'head -c 2048 /dev/zero >guest-link.bin; "$vm" run --area "$PWD/guest-link.bin" -- sh -c "ln -sf /etc/passwd /var/devcfg/area.bin" 2>&1 | sed "s/console log: .*/console log: CONSOLE/"; cmp guest-link.bin /dev/zero 2>&1 | sed "s/.*EOF.*/zero/"'
as_command area-owner 'head -c 2048 /dev/zero >own.bin; chown 1000:1000 own.bin; chmod 640 own.bin; "$vm" run --area "$PWD/own.bin" -- devcfg write 1 x 1; echo "rc $?"; stat -c "%a %u:%g %s" own.bin
  head -c 2048 /dev/zero >own-root.bin; chmod 640 own-root.bin; "$vm" run --area "$PWD/own-root.bin" -- devcfg write 1 x 1; echo "rc $?"; stat -c "%a %u:%g %s" own-root.bin'
as_command area-held '"$vm" run --area "$PWD/held.bin" -- sh -c "echo started; sleep 20" >held.first &
  tries=0
  until grep -qs started held.first || [ $tries -ge 1200 ]; do sleep 0.1; tries=$((tries + 1)); done
  "$vm" run --area "$PWD/held.bin" -- true
  echo "rc $?"
  wait'
# An area on a read-only file system (a tmpfs remounted read-only) serves a run that only
# reads it: no lock file or node file can be made there, and nothing goes back.
as_command area-read-only-fs 'mkdir rofs && mount -t tmpfs -o size=1m tmpfs rofs && trap "umount rofs" EXIT
  head -c 2048 /dev/zero >rofs/a.bin && mount -o remount,ro rofs
  "$vm" run --area "$PWD/rofs/a.bin" -- sh -c "devcfg read 0 >/dev/null 2>&1; echo read"
  echo "rc $?"
  ls -A rofs'
# The area store's verdicts, alike from each of its front ends (hostile_areas.sh): the
# preload simulator, scripts/vm (here; devcfg-node's in the guest, below) on each hostile area
# refuse `devcfg write` with the same line, or serve it.
source "$top/tests/vm/hostile_areas.sh"
sim_lib=$build/sim/preload/libdevcfg_sim.so
while IFS='|' read -r name _; do
  as_command "parity-sim-$name" 'source "'"$top"'/tests/vm/hostile_areas.sh"
    area=$PWD/parity-sim/'"$name"'/a.bin
    make_hostile_area '"$name"' "$area"
    DEVCFG_SIM_AREA=$area qemu-arm -E LD_PRELOAD='"$sim_lib"' '"$build"'/tools/devcfg/devcfg write 1 x 1 >/dev/null 2>parity-sim-'"$name"'.err
    verdict '"$name"' $? "$(sed -n "s/^devcfg_sim: //p" parity-sim-'"$name"'.err | sed "s|$area|AREA|g")"'
  as_command "parity-vm-$name" 'source "'"$top"'/tests/vm/hostile_areas.sh"
    area=$PWD/parity-vm/'"$name"'/a.bin
    make_hostile_area '"$name"' "$area"
    "$vm" run --area "$area" -- devcfg write 1 x 1 >/dev/null 2>parity-vm-'"$name"'.err
    verdict '"$name"' $? "$(sed -e "s|$area|AREA|g" -e "s/^scripts\/vm: //" -e "s/^PROGRAM ended with status 0, but AREA was not written back: //" -e "s/; the guest.s area is kept at .*//" parity-vm-'"$name"'.err)"'
done <<<"$hostile_areas"
# A host writer of the area under the preload simulator holds the node's lock (AREA.node)
# from its fetch to its send, as devcfg does: here the lock is held around a fetch and a send of
# area_probe, across the guest's end. The write-back waits for it, then finds the host's change
# and keeps it (the guest's area stays in the run folder), instead of writing the guest's area
# between the fetch and the send, which the send then undid.
as_command area-host-writer 'head -c 2048 /dev/zero >writer.bin
  : >writer.bin.node
  "$vm" run --area "$PWD/writer.bin" -- sh -c "devcfg write 5 guest 2; echo started; sleep 4" >writer.out 2>writer.err &
  pid=$!
  tries=0
  until grep -qs started writer.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  (
    flock -x 9
    DEVCFG_SIM_AREA=$PWD/writer.bin qemu-arm -E LD_PRELOAD='"$sim_lib $build"'/tests/sim/area_probe check 1 0 >/dev/null 2>&1
    sleep 7
    DEVCFG_SIM_AREA=$PWD/writer.bin qemu-arm -E LD_PRELOAD='"$sim_lib $build"'/tests/sim/area_probe fill 0xAB 1 >/dev/null 2>&1
  ) 9<writer.bin.node
  wait $pid
  echo "rc $?"
  sed -e "s/area is kept at [^;]*/area is kept at KEPT/" -e "s/console log: .*/console log: CONSOLE/" writer.err
  echo "bytes that are not 0xAB: $(tr -d "\253" <writer.bin | wc -c)"'
# Root writes back through the folder it opened before the boot: another user who swaps a
# folder on the way (theirs, in a sticky folder) for a symbolic link during the run gets
# nothing made in the link'"'"'s target.
chmod 711 "$work"
as_command area-swapped-folder 'mkdir -m 1777 sticky target && chown 1000:1000 target && mkdir sticky/foo && chown 1000:1000 sticky/foo
  "$vm" run --area "$PWD/sticky/foo/new.bin" -- sh -c "devcfg write 2 swap 1; echo started; sleep 3" >swap.out 2>&1 &
  pid=$!
  tries=0
  until grep -qs started swap.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  setpriv --reuid=1000 --regid=1000 --clear-groups sh -c "mv sticky/foo sticky/foo.old && ln -s $PWD/target sticky/foo"
  wait $pid
  echo "rc $?"
  echo "in the target: $(ls -A target)"
  echo "slot 2 in the folder held: $(od -An -tx1 -j 128 -N 2 sticky/foo.old/new.bin)"'
# An area that can no longer be written back (replaced by a symbolic link during the run):
# the store'"'"'s line, and the guest'"'"'s area kept where the line says.
as_command area-replaced 'head -c 2048 /dev/zero >replaced.bin
  "$vm" run --area "$PWD/replaced.bin" -- sh -c "devcfg write 3 kept 3; echo started; sleep 3" >replaced.out 2>replaced.err &
  pid=$!
  tries=0
  until grep -qs started replaced.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  mv replaced.bin replaced.old && ln -s replaced.old replaced.bin
  wait $pid
  echo "rc $?"
  sed -e "s/area is kept at [^;]*/area is kept at KEPT/" -e "s/console log: .*/console log: CONSOLE/" replaced.err
  kept=$(sed -n "s/.*area is kept at \([^;]*\);.*/\1/p" replaced.err)
  echo "slot 3 kept: $(od -An -tx1 -j 192 -N 2 "$kept")"
  rm -r "${kept%/area}"'
# A stop signal during the write-back (here while it waits for the store'"'"'s lock, which another
# process holds) waits until the area is back: the status is the signal'"'"'s, the area is the
# guest'"'"'s, nothing is left beside it.
as_command area-signal-write-back 'head -c 2048 /dev/zero >late.bin
  "$vm" run --area "$PWD/late.bin" -- sh -c "devcfg write 6 late 6; echo started; sleep 3" >late.out 2>&1 &
  pid=$!
  tries=0
  until grep -qs started late.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  (
    flock -x 9
    sleep 6
    kill -TERM $pid
    sleep 1
  ) 9<late.bin.lock
  status=0
  wait $pid || status=$?
  echo "status $status"
  echo "slot 6: $(od -An -tx1 -j 384 -N 2 late.bin)"
  ls -A | grep "^late" | tr "\n" " "'
# The messages of a run that is refused, or whose guest ends early: a .vm-lock that is a FIFO
# or held by another process, a qemu killed during the run (the area is left as it was), a
# stderr that cannot take the line (it goes to the console log instead); a run that only reads
# leaves the area file as it was (same inode and time).
as_command messages 'mkfifo fifo-lock.bin.vm-lock
  "$vm" run --area "$PWD/fifo-lock.bin" -- true 2>&1
  flock held-by-flock.bin.vm-lock sleep 10 &
  sleep 1
  "$vm" run --area "$PWD/held-by-flock.bin" -- true 2>&1
  head -c 2048 /dev/zero >killed.bin
  "$vm" run --area "$PWD/killed.bin" -- sh -c "echo started; sleep 200" >killed.out 2>killed.err &
  pid=$!
  tries=0
  until grep -qs started killed.out || [ $tries -ge 3000 ]; do sleep 0.1; tries=$((tries + 1)); done
  kill -KILL $(pgrep -P $pid qemu-system-arm)
  wait $pid
  echo "rc $?"
  sed "s/console log: .*/console log: CONSOLE/" killed.err
  "$vm" run --no-node -- no-such-program 2>/dev/full
  echo "rc $?"
  console=$(ls -td '"$top"'/build/vm/runs/run.* 2>/dev/null | while read -r d; do grep -ls "^scripts/vm: cannot run no-such-program" "$d/console.log" && break; done)
  [ -n "$console" ] && echo "the console log has the line" && rm -r "${console%/console.log}"
  head -c 2048 /dev/zero >read-only.bin
  before=$(stat -c "%i %Y" read-only.bin)
  sleep 1
  "$vm" run --area "$PWD/read-only.bin" -- sh -c "devcfg read 0 >/dev/null 2>&1; echo read"
  echo "rc $?"
  [ "$(stat -c "%i %Y" read-only.bin)" = "$before" ] && echo "read-only.bin left alone"'
wait "${command_pids[@]}" || true
# Those runs (umask 000 among them) left no bytecode of scripts/vm's modules in the tree, where
# another user could change what root runs next.
expect "bytecode in the tree" "" "$(find "$top/scripts/lib/vm" -name '__pycache__' -o -name '*.pyc')"
# command_is NAME EXPECTED: what the check NAME printed.
command_is() { ! selected "$1" || expect "scripts/vm as a command: $1" "$2" "$(cat "$1.out")"; }
command_is order "before
GUEST-LINE-1
GUEST-LINE-2
after"
command_is closed-pipe "y
y
 141"
command_is full-device "scripts/vm: cannot write PROGRAM's output: write error: No space left on device; console log: $(sed -n 's/.*console log: //p' full-device.out)
rc 125"
command_is closed-stdout "scripts/vm: stdout is closed: PROGRAM's output would have nowhere to go
rc 125"
command_is failed-run-folder "rc 125
700 RUN
644 RUN/console.log"
for row in "${signal_cases[@]}"; do
  read -r name sig how status folder <<<"$row"
  finished=""
  [ "$how" != ignored ] || finished="
finished"
  command_is "signal-$name" "status $status
the reader of its output ended with 0
run folder $folder
started$finished"
done
for mask in 000 077; do
  command_is "umask-$mask" "755 0 /
755 0 /bin
755 0 /run
755 0 /var/devcfg
755 0 /opt/devcfg/bin
600 0 /var/devcfg/area.bin
600 0 /var/devcfg/area.bin.lock
1 mv /tmp/mine /var/devcfg/area.bin
1 cat /var/devcfg/area.bin
1 area_probe hold /var/devcfg/area.bin.lock 0
1 touch /x
1 touch /bin/x
1 mkdir /run/x
1 touch /opt/devcfg/bin/x
rc 0
No such file or directory
600 2048 umask-$mask.bin
600 0 umask-$mask.bin.lock
600 0 umask-$mask.bin.node
600 0 umask-$mask.bin.vm-lock"
done
command_is stderr-full "rc 125"
command_is stderr-closed "rc 125"
command_is nonblocking-stdout "2097151
rc 0"
command_is area-changed-meanwhile "rc 125
scripts/vm: PROGRAM ended with status 0, but $work/meanwhile.bin was not written back: it was changed by another program during the run (its change is kept); the guest's area is kept at KEPT; console log: CONSOLE
slot 4: cc 55 slot 5: 00 00"
command_is newline-name "ran as /run/program/two
lines.sh
rc 0"
command_is unknown-locale "scripts/vm: unknown option --bogus
$usage_lines
rc 125"
command_is help "$usage_lines
rc 0"
command_is area-too-big "scripts/vm: PROGRAM ended with status 0, but $work/guest-big.bin was not written back: the guest's area file is 10000000 bytes, not 2048; console log: CONSOLE
2048"
command_is area-link "scripts/vm: PROGRAM ended with status 0, but $work/guest-link.bin was not written back: the guest's area file is not a regular file; console log: CONSOLE
zero"
command_is area-owner "scripts/vm: area file $work/own.bin is owned by user 1000, not root: another user could change it; refusing it as root (make it root's with chown root $work/own.bin, or remove it)
rc 125
640 1000:1000 2048
rc 0
640 0:0 2048"
command_is area-held "scripts/vm: --area $work/held.bin is in use: another process holds $work/held.bin.vm-lock (each run of scripts/vm on it holds that lock to its end)
rc 125"
while IFS='|' read -r name line; do
  verdict=$(verdict "$name" "$([ "$line" = - ] && echo 0 || echo 1)" "$line")
  command_is "parity-vm-$name" "$verdict"
  command_is "parity-sim-$name" "$verdict"
  # devcfg-node serves a real node, whose lock is the kernel's: it has no node file.
  [ "$name" != node-fifo ] || verdict="$name: served"
  node_verdicts+="$verdict"$'\n'
done <<<"$hostile_areas"
command_is area-read-only-fs "read
rc 0
a.bin"
command_is area-host-writer "rc 125
scripts/vm: PROGRAM ended with status 0, but $work/writer.bin was not written back: it was changed by another program during the run (its change is kept); the guest's area is kept at KEPT; console log: CONSOLE
bytes that are not 0xAB: 0"
command_is area-swapped-folder "rc 0
in the target: 
slot 2 in the folder held:  cc 55"
command_is area-replaced "rc 125
scripts/vm: PROGRAM ended with status 0, but $work/replaced.bin was not written back: area file $work/replaced.bin is a symbolic link, not a regular file; refusing it; the guest's area is kept at KEPT; console log: CONSOLE
slot 3 kept:  cc 55"
command_is area-signal-write-back "status 143
slot 6:  cc 55
late.bin late.bin.lock late.bin.node late.bin.vm-lock late.out "
command_is messages "scripts/vm: --area $work/fifo-lock.bin: $work/fifo-lock.bin.vm-lock, the lock scripts/vm holds for a run on it, is not a regular file; remove it
scripts/vm: --area $work/held-by-flock.bin is in use: another process holds $work/held-by-flock.bin.vm-lock (each run of scripts/vm on it holds that lock to its end)
rc 125
scripts/vm: the guest did not finish (qemu was killed by signal 9 (SIGKILL)); $work/killed.bin is left as it was; console log: CONSOLE
rc 125
the console log has the line
read
rc 0
read-only.bin left alone"

# devcfg-node's verdicts on the hostile areas (those of the host's front ends are above).
vm_case "parity of devcfg-node" 0 "${node_verdicts%$'\n'}" "" --no-node -- sh /opt/devcfg/tests/parity_node.sh "$work/parity-node"
vm_case "devcfg write into a missing area file" 0 "" "" --area area.bin -- devcfg write 3 abc 1 -2 258
vm_check
! selected "devcfg write into a missing area file" || expect "area file after the write" "3 $abc
size 2048" "$(slots area.bin)"
vm_case "devcfg read of the area file" 0 "1 -2 258" "" --area area.bin -- devcfg read 3
# An area file the guest no longer has at the end leaves the host's file as it was.
[ ! -e area.bin ] || cp area.bin kept.bin
vm_case "area file removed in the guest" 0 "" "" --area kept.bin -- rm /var/devcfg/area.bin
vm_check
! selected "area file removed in the guest" || expect "area file the guest removed" "3 $abc
size 2048" "$(slots kept.bin)"
! selected "devcfg read of the area file" || expect "area file after the read" "3 $abc
size 2048" "$(slots area.bin)"

# Alone at the end (they change what every run uses): a run folder's parent or a file of the
# kit that another user could have changed is refused, never used.
if selected "tampered"; then
  for row in "build/vm/runs o+w" "build/vm/kit/vmlinuz go+w" "build/vm/kit g+w"; do
    read -r file change <<<"$row"
    chmod "$change" "$top/$file"
    set +e
    "$top/scripts/vm" run --no-node -- true >tampered.out 2>tampered.err
    rc=$?
    set -e
    chmod go-w "$top/$file"
    mode=$(sed -n 's/.*(owner 0, mode \([0-7]*\)).*/\1/p' tampered.err)
    expect "tampered $file: exit status and stderr" "125|scripts/vm: $file could have been changed by another user (owner 0, mode $mode); refusing to use it (remove it: scripts/vm makes it again)" "$rc|$(cat tampered.err)"
  done
fi
# A stop during the ARM build (a new one) ends the build's processes with it, killed or not.
# in_build FOLDER: how many processes run in FOLDER or below.
in_build() { ls -l /proc/[0-9]*/cwd 2>/dev/null | grep -c -- "-> $1" || true; }
if selected "signal during the build"; then
  for sig in TERM KILL; do
    arm=$scratch/arm-$sig
    env -u DEVCFG_VM_PREPARED DEVCFG_VM_BUILD="$arm" "$top/scripts/vm" run --no-node -- true >/dev/null 2>&1 &
    pid=$!
    # Until the build itself runs (configured, and a compiler in one of its folders).
    tries=0
    until { [ -f "$arm/Makefile" ] && [ "$(in_build "$arm/")" -gt 0 ]; } || [ $tries -ge 1200 ]; do sleep 0.1; tries=$((tries + 1)); done
    kill -"$sig" "$pid"
    status=0
    wait "$pid" 2>/dev/null || status=$?
    tries=0
    while [ "$(in_build "$arm")" -gt 0 ] && [ $tries -lt 100 ]; do sleep 0.1; tries=$((tries + 1)); done
    expect "SIG$sig during the build: status, processes left in it" "$((128 + $(kill -l "$sig")))|0" "$status|$(in_build "$arm")"
    rm -rf "$arm"
  done
fi
finish
