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
    err=$(sed -E -e 's/^devcfg_lib ([A-Z]) [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ /\1 /' -e 's/console log: .*/console log: CONSOLE/' "$dir/err")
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
open_failed="E Error! --- do_system_data Errored open fd!
E Error! --- Read DeviceConfig Paramters Error! ret = -1"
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
as_command failed-run-folder '"$vm" run --no-node -- no-such-program 2>err; echo "rc $?"; log=$(sed -n "s/.*console log: //p" err); ls "$(dirname "$log")"'
# Signals: the guest stops at once, the run's folder goes, the status is 128 + the signal.
# (perl starts it with SIGINT as a terminal would deliver it: a background job of a script
# ignores it.)
for sig in INT TERM HUP; do
  as_command "signal-$sig" 'perl -e "\$SIG{INT}=\"DEFAULT\"; exec @ARGV" "$vm" run --no-node -- sh -c "echo started; sleep 200" >sig-'$sig' 2>&1 &
    pid=$!
    tries=0
    until grep -qs started sig-'$sig' || [ $tries -ge 1200 ]; do sleep 0.1; tries=$((tries + 1)); done
    qemu=$(pgrep -P $pid qemu-system-arm)
    folder=$(tr "\\0" "\\n" </proc/$qemu/cmdline | sed -n "s|/initrd.gz\$||p")
    kill -'$sig' $pid
    status=0
    wait $pid || status=$?
    echo "status $status"
    kill -0 "$qemu" 2>/dev/null && echo "qemu still runs"
    [ -n "$folder" ] && [ ! -e "$folder" ] || echo "the run folder \"$folder\" is left"
    cat sig-'$sig
done
# The area goes back only as a regular file of 2048 bytes, with the host file's owner and
# mode; a second run on an area that a run holds is refused.
as_command area-too-big 'head -c 2048 /dev/zero >guest-big.bin; "$vm" run --area "$PWD/guest-big.bin" -- sh -c "head -c 10000000 /dev/zero >/var/devcfg/area.bin" 2>&1 | sed "s/console log: .*/console log: CONSOLE/"; stat -c "%s" guest-big.bin'
as_command area-link 'head -c 2048 /dev/zero >guest-link.bin; "$vm" run --area "$PWD/guest-link.bin" -- sh -c "ln -sf /etc/passwd /var/devcfg/area.bin" 2>&1 | sed "s/console log: .*/console log: CONSOLE/"; cmp guest-link.bin /dev/zero 2>&1 | sed "s/.*EOF.*/zero/"'
as_command area-owner 'head -c 2048 /dev/zero >own.bin; chown 1000:1000 own.bin; chmod 640 own.bin; "$vm" run --area "$PWD/own.bin" -- devcfg write 1 x 1; echo "rc $?"; stat -c "%a %u:%g %s" own.bin'
as_command area-held '"$vm" run --area "$PWD/held.bin" -- sh -c "echo started; sleep 20" >held.first &
  tries=0
  until grep -qs started held.first || [ $tries -ge 1200 ]; do sleep 0.1; tries=$((tries + 1)); done
  "$vm" run --area "$PWD/held.bin" -- true
  echo "rc $?"
  wait'
wait "${command_pids[@]}" || true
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
console.log"
for sig in INT TERM HUP; do
  case $sig in INT) status=130 ;; TERM) status=143 ;; HUP) status=129 ;; esac
  command_is "signal-$sig" "status $status
started"
done
command_is area-too-big "scripts/vm: PROGRAM ended with status 0, but $work/guest-big.bin was not written back: the guest's area file is 10000000 bytes, not 2048; console log: CONSOLE
2048"
command_is area-link "scripts/vm: PROGRAM ended with status 0, but $work/guest-link.bin was not written back: the guest's area file is not a regular file; console log: CONSOLE
zero"
command_is area-owner "rc 0
640 1000:1000 2048"
command_is area-held "scripts/vm: --area $work/held.bin is in use by another run of scripts/vm (it holds $work/held.bin.vm-lock)
rc 125"

# An area file that is not a regular file is refused before any boot.
ln -s area.bin link.bin
mkfifo fifo.bin
for file in link.bin fifo.bin; do
  vm_case "area $file" 125 "" "scripts/vm: --area $work/$file is not a regular file" --area "$work/$file" -- true
done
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
finish
