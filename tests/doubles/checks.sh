# The checks every shell test shares: plain POSIX sh, so that bash on the host and busybox sh
# in the guest of scripts/vm both source it. A test counts its failed checks in `failures`.
failures=0

# fail WHAT: one failed check.
fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$((failures + 1))
}

# expect WHAT EXPECTED ACTUAL
expect() {
  if [ "$2" != "$3" ]; then
    fail "$1"
    printf -- '--- expected:\n%s\n--- actual:\n%s\n' "$2" "$3"
  fi
}

# expect_run WHAT RC STDOUT STDERR: compares the results of the last run (the harness's `run`
# sets rc, out and err).
expect_run() {
  expect "$1: exit status" "$2" "$rc"
  expect "$1: stdout" "$3" "$out"
  expect "$1: stderr" "$4" "$err"
}

# log_line NAME [ARG...]: the library's log line DEVCFG_LINE_NAME with its arguments, as a
# test expects it, from the one place the lines are named (log_lines.h at $log_lines_h, which
# the harness sets); without the newline that ends most of them.
log_line() {
  _name=$1
  shift
  _format=$(sed -n "s/^#define DEVCFG_LINE_$_name \"\\(.*\\)\"\$/\\1/p" "$log_lines_h")
  if [ -z "$_format" ]; then
    fail "log_line: no line DEVCFG_LINE_$_name in $log_lines_h"
    return 1
  fi
  # shellcheck disable=SC2059 # the format is the library's own line
  printf "$_format" "$@"
}

# short_log_lines FILE: FILE with each line liblog printed under the library's tag (DEVCFG_LOG_TAG
# of $log_lines_h) reduced to its priority letter and message ("E Error! --- ..."); every other
# line, a blank one too, as it is.
short_log_lines() {
  _tag=$(sed -n 's/^#define DEVCFG_LOG_TAG "\(.*\)"$/\1/p' "$log_lines_h")
  sed -E -e "s/^$_tag ([A-Z]) [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ /\\1 /" "$1"
}
