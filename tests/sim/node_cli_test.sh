#!/usr/bin/env bash
# devcfg-node's command line on a machine without /dev/cuse: bad options and operands exit 2
# with one line before anything else is looked at; good ones reach the check for /dev/cuse,
# which fails with one line that says how to load the module, exit 1 (node_doc_test.sh holds
# the man page to the usage). CTest passes the program in NODE.
source "$(dirname "$0")/../doubles/harness.sh"

node() { without_sim "$NODE" "$@"; }
see_help=" (see devcfg-node --help)"

# bad WHY ARGS...: devcfg-node ARGS exits 2, prints nothing on stdout and "devcfg-node: WHY"
# with the pointer to --help on stderr, and creates nothing.
bad() {
  local why=$1
  shift
  run node "$@"
  expect_run "devcfg-node $*" 2 "" "devcfg-node: $why$see_help"
  expect "devcfg-node $*: files made" "" "$(ls -A)"
}
bad "unknown option --bogus" --bogus
# With stderr closed, /dev/null is opened as descriptor 2 before anything else (so /dev/cuse
# or the area file never becomes the descriptor its messages go to).
if command -v strace >/dev/null; then
  opens_traced "$scratch/trace" "${emulator[@]}" "$NODE" --bogus 2>&- || true
  expect "devcfg-node with stderr closed" 1 "$(grep -c '"/dev/null", O_RDWR) = 2$' "$scratch/trace")"
else
  echo "skipped: devcfg-node with stderr closed (needs strace)"
fi
bad "unknown option -x" -x
bad "unknown option -x" -fxv
bad "unknown option --bogus=1" --bogus=1
bad "option --area needs a value" --area
bad 'unexpected operand "serve"' serve
bad 'unexpected operand "area.bin"' -f area.bin
bad "--area refused: the file name is empty" --area ""
bad '--mode "999" refused: MODE is an octal mode from 0 to 0777, like 0660' --mode 999
bad '--mode "1777" refused: MODE is an octal mode from 0 to 0777, like 0660' --mode 1777
bad '--mode "rw" refused: MODE is an octal mode from 0 to 0777, like 0660' --mode rw
bad '--mode "" refused: MODE is an octal mode from 0 to 0777, like 0660' --mode=
bad '--owner "no-such-user-here" refused: no such user' --owner no-such-user-here
bad '--group "no-such-group-here" refused: no such group' --group no-such-group-here
name_rule="NAME is up to 64 letters, digits, '_', '-' or '.', not starting with '.'"
bad "--name \"a/b\" refused: $name_rule" --name a/b
bad "--name \"..\" refused: $name_rule" --name ..
bad "--name \"\" refused: $name_rule" --name ""
bad "--name \"$(printf 'n%.0s' $(seq 65))\" refused: $name_rule" --name "$(printf 'n%.0s' $(seq 65))"
bad '--faults "2:opn" refused: "2:opn": KIND must be open, ioctl, status, drop or noack (expected a comma-separated list like 2:open,3:ioctl,4:status)' --faults 2:opn
bad '--faults "1:open,1:drop" refused: request 1 is given twice (expected a comma-separated list like 2:open,3:ioctl,4:status)' --faults 1:open,1:drop
bad "--help takes no operands" --help more
bad "--version takes no operands" --version more
# The area's name must leave room for the temporary file of a write beside it (238 bytes
# are the most, below).
long_name=$(printf 'a%.0s' $(seq 239))
bad "--area refused: area file $work/$long_name: its name is 239 bytes, too long to leave room for the lock and temporary files beside it (at most 238 bytes here); refusing it" --area "$long_name"

run node --help
expect "devcfg-node --help: exit status and stderr" "0|" "$rc|$err"
expect "devcfg-node --help: first line" "usage: devcfg-node [--area FILE] [--name NAME] [--mode MODE] [--owner USER] [--group GROUP]" "$(head -1 <<<"$out")"
usage=$out

# Good options, in both spellings, get as far as /dev/cuse.
if [ -e /dev/cuse ]; then
  echo "this machine has /dev/cuse: the check for a missing one is not made"
else
  no_cuse="devcfg-node: /dev/cuse does not exist: the kernel's cuse module is not loaded (load it as root with: modprobe cuse)"
  for args in "" "-f -v" "--area=x.bin --name=other --mode=0660 --owner=nobody --group=0 --faults=1:open,2:drop" \
    "--area ${long_name:1} --owner 0 --group nogroup -fv"; do
    # shellcheck disable=SC2086 # the words of each case
    run node $args
    expect_run "devcfg-node $args without /dev/cuse" 1 "" "$no_cuse"
  done
  expect "files made without /dev/cuse" "" "$(ls -A)"
fi

finish
