#!/usr/bin/env bash
# Runs device/devcfg-export.sh, with its /vendor paths moved into a folder of stand-ins: setprop
# keeps properties as Android does (a name set once under ro. is never set again: "Read-only
# property was already set"), devcfg prints what a case gives and exits as it asks, log records
# each line, timeout runs its command. Expects each ro.vendor.devcfg.KEY that devcfg printed set
# to its values, with the spaces kept, then vendor.devcfg.export last, saying complete,
# incomplete or failed; nothing but vendor.devcfg.export when devcfg fails; devcfg's stderr
# lines in the log, never set; and a line that is no KEY=VALUES never set.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

source checks/sepolicy/vendor_root.sh
vendor_root devcfg-export
# setprop NAME VALUE: one line "NAME=VALUE" per property set, in order; a second set of an ro.
# name fails.
cat >"$root/vendor/bin/setprop" <<STUB
#!/bin/sh
[ "\$#" -eq 2 ] || exit 1
case \$1 in
  ro.*) if grep -q "^\$1=" "$root/props" 2>/dev/null; then echo "Read-only property was already set" >&2; exit 1; fi ;;
esac
printf '%s=%s\n' "\$1" "\$2" >>"$root/props"
STUB
# devcfg: records its arguments, prints DEVCFG_OUT, then DEVCFG_ERR on stderr, and exits with
# DEVCFG_EXIT.
cat >"$root/vendor/bin/devcfg" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >"$root/devcfg"
printf '%b' "\${DEVCFG_OUT:-}"
printf '%b' "\${DEVCFG_ERR:-}" >&2
exit "\${DEVCFG_EXIT:-0}"
STUB
# log -t TAG -p PRIORITY MESSAGE: one line "TAG PRIORITY MESSAGE" per message.
cat >"$root/vendor/bin/log" <<STUB
#!/bin/sh
[ "\$#" -eq 5 ] && [ "\$1" = -t ] && [ "\$3" = -p ] || exit 1
printf '%s %s %s\n' "\$2" "\$4" "\$5" >>"$root/log"
STUB
# timeout [-k S] SECONDS CMD...: the host's.
ln -s "$(command -v timeout)" "$root/vendor/bin/timeout"
chmod +x "$root/vendor/bin/"*
conf=$root/vendor/etc/devcfg/export.conf

# Each case: devcfg's exit status, its output and its stderr (printf %b), properties set before
# the run, the script's exit status, the properties set in order and the lines logged (| between
# them).
left_out='devcfg: export: panel_cal not exported: slot 2: the slot is empty'
summary='devcfg: export: incomplete: 1 of the 2 slots listed not exported, the others exported (exit status 3)'
failed='devcfg: export: fetching the area failed: the driver refused the request: Input/output error (nothing exported)'
cases=(
  0 'panel_cal=1 -2 258\nboard_rev=7\n' '' "" 0
  "ro.vendor.devcfg.panel_cal=1 -2 258|ro.vendor.devcfg.board_rev=7|vendor.devcfg.export=complete" ""
  0 'wide=-2147483648 2147483647 0 1 2 3 4\n' '' "" 0
  "ro.vendor.devcfg.wide=-2147483648 2147483647 0 1 2 3 4|vendor.devcfg.export=complete" ""
  # Some slots were left out: those printed are set, and devcfg's reasons go to the log.
  3 'board_rev=7\n' "$left_out\n$summary\n" "" 3 "ro.vendor.devcfg.board_rev=7|vendor.devcfg.export=incomplete"
  "devcfg-export w $left_out|devcfg-export w $summary"
  3 '' "$left_out\n" "" 3 "vendor.devcfg.export=incomplete" "devcfg-export w $left_out"
  # A value that is set already (a second run in one boot) is kept, and the export incomplete.
  0 'a=1\nb=2\n' '' "ro.vendor.devcfg.a=9" 3 "ro.vendor.devcfg.b=2|vendor.devcfg.export=incomplete" ""
  # Nothing fetched, a bad CONF, or devcfg stopped: nothing but the status is set.
  1 'a=1\n' "devcfg_lib E a library line\n$failed\n" "" 1 "vendor.devcfg.export=failed"
  "devcfg-export w devcfg_lib E a library line|devcfg-export w $failed"
  2 '' '' "" 2 "vendor.devcfg.export=failed" ""
  124 'a=1\n' '' "" 124 "vendor.devcfg.export=failed" ""
  # Lines that are no KEY=VALUES are never set, nor taken as patterns.
  0 'a=1\n=2\nnoequals\nx/y=3\n*=4\nb=5\n' '' "" 3 "ro.vendor.devcfg.a=1|ro.vendor.devcfg.b=5|vendor.devcfg.export=incomplete" ""
)
failures=0
for ((i = 0; i < ${#cases[@]}; i += 7)); do
  exit_code=${cases[i]} output=${cases[i + 1]} errors=${cases[i + 2]} before=${cases[i + 3]} want_status=${cases[i + 4]}
  want_props=${cases[i + 5]} want_log=${cases[i + 6]}
  rm -f "$root/props" "$root/devcfg" "$root/log"
  [ -z "$before" ] || printf '%s\n' "$before" >"$root/props"
  status=0
  # (A file whose name a '*' would match, were a line taken as a pattern.)
  (cd "$root" && touch c=4 && DEVCFG_EXIT=$exit_code DEVCFG_OUT=$output DEVCFG_ERR=$errors sh "$root/vendor/bin/devcfg-export" 2>/dev/null) || status=$?
  props=$(tail -n +$((${#before} > 0 ? 2 : 1)) "$root/props" 2>/dev/null | paste -sd '|' || true)
  logged=$(paste -sd '|' "$root/log" 2>/dev/null || true)
  args=$(cat "$root/devcfg" 2>/dev/null || echo -)
  if [ "$status" != "$want_status" ] || [ "$props" != "$want_props" ] || [ "$logged" != "$want_log" ] || [ "$args" != "--wait 2 export $conf" ]; then
    echo "FAIL: devcfg-export (devcfg exits $exit_code, prints '$output'): exit $status, set '$props', logged '$logged', devcfg '$args'" >&2
    echo "  expected: exit $want_status, set '$want_props', logged '$want_log', devcfg '--wait 2 export $conf'" >&2
    failures=$((failures + 1))
  fi
done
# An operand is refused; nothing is set.
rm -f "$root/props"
status=0
sh "$root/vendor/bin/devcfg-export" extra 2>/dev/null || status=$?
[ "$status" = 2 ] && [ ! -e "$root/props" ] || { echo "FAIL: devcfg-export extra: exit $status" >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || fail "$failures runs of devcfg-export went wrong"
echo "devcfg-export sets each KEY devcfg prints, then vendor.devcfg.export (complete, incomplete or failed); nothing else when devcfg fails"
