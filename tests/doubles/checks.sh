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
