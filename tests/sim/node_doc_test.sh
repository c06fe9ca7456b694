#!/usr/bin/env bash
# The man page of devcfg-node against its usage, as the program prints it from its table of
# options and of fault kinds: the page renders without a warning, its synopsis has every
# option of the usage, its OPTIONS have an entry for each, the entry of --faults names every
# fault kind the usage lists (and --faults refuses a kind naming the same list); the page has
# its sections and is installed. CTest passes the program in NODE and the source and build
# folders in SOURCE and BUILD.
source "$(dirname "$0")/../doubles/harness.sh"

page=$SOURCE/sim/cuse/devcfg-node.8
run without_sim "$NODE" --help
expect "devcfg-node --help: exit status and stderr" "0|" "$rc|$err"
usage=$out
options=$(grep -oE -- '(^| |\[)--?[a-z]+' <<<"$usage" | tr -d ' [' | sort -u)
[ -n "$options" ] || fail "no option in the usage"
# The fault kinds: the line after the one of --faults, "open, ioctl, ... or noack".
kinds_line=$(grep -A1 -- '^  --faults ' <<<"$usage" | tail -n 1 | sed -E 's/^ +//')
kinds=$(sed -E 's/,|\bor\b/ /g' <<<"$kinds_line")
[ -n "$(tr -d ' ' <<<"$kinds")" ] || fail "no fault kind in the usage"

run env LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page"
expect_run "groff warnings of the man page" 0 "" ""
rendered=$(LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou -rLL=200n "$page")
synopsis_section=$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<<"$rendered")
options_section=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$rendered")
for option in $options; do
  grep -qE -- "(^| |\[)$option( |\]|$)" <<<"$synopsis_section" || fail "the man page's synopsis lacks $option"
  grep -qE -- "^       ([^ ]+, )?$option( |,|$)" <<<"$options_section" || fail "the man page's OPTIONS lack $option"
done
faults_entry=$(sed -n '/^       --faults /,/^       -/p' <<<"$options_section")
for kind in $kinds; do
  grep -qw -- "$kind" <<<"$faults_entry" || fail "the man page's entry of --faults lacks the fault kind $kind"
done
run without_sim "$NODE" --faults 1:none
expect "the kinds --faults names when it refuses one" "KIND must be $kinds_line" "$(grep -oE 'KIND must be [^(]*[^ (]' <<<"$err")"
for section in READINESS SIGNALS "EXIT STATUS"; do
  grep -q "^$section" <<<"$rendered" || fail "the man page has no $section"
done

cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null
expect_same_file "installed man page" "$page" prefix/share/man/man8/devcfg-node.8
expect "man devcfg-node, from the installed tree" "$work/prefix/share/man/man8/devcfg-node.8" "$(man -M "$work/prefix/share/man" -w devcfg-node)"
[ -x prefix/bin/devcfg-node ] || fail "devcfg-node is not installed in bin"

finish
