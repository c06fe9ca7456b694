#!/usr/bin/env bash
# Runs device/devcfg-factory.sh, with its /vendor paths moved into a folder of stand-ins (setprop
# records each status, devcfg records its arguments and exits as a case asks; rm and mv are the
# host's), and expects each request to tell its result in vendor.devcfg.status, to run devcfg
# only with a profile name that is a name, and to replace the last dump only with a whole new one.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

source checks/sepolicy/vendor_root.sh
vendor_root devcfg-factory
cat >"$root/vendor/bin/setprop" <<STUB
#!/bin/sh
[ "\$1" = vendor.devcfg.status ] || exit 1
printf ' %s' "\$2" >>"$root/status"
STUB
# devcfg: records its arguments; a dump writes its file (which must not exist yet, as devcfg
# wants); exits with DEVCFG_EXIT.
cat >"$root/vendor/bin/devcfg" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >>"$root/devcfg"
[ "\${DEVCFG_EXIT:-0}" -eq 0 ] || exit "\$DEVCFG_EXIT"
if [ "\$1" = dump ]; then
  [ ! -e "\$2" ] || exit 1
  echo new >"\$2"
fi
STUB
ln -s /bin/rm "$root/vendor/bin/rm"
ln -s /bin/mv "$root/vendor/bin/mv"
chmod +x "$root/vendor/bin/"*

# Each case: devcfg's exit status, the request's words (| between them), the exit status
# expected, the statuses set, devcfg's arguments (or "-": devcfg does not run), and the dump
# folder's area.bin afterwards (or "-": none).
cases=(
  0 "apply|/data/p.txt" 0 "applying applied" "apply /data/p.txt" -
  1 "apply|/data/p.txt" 1 "applying apply_failed" "apply /data/p.txt" -
  2 "apply|/data/p.txt" 2 "applying apply_failed" "apply /data/p.txt" -
  0 "profile|line_7-b" 0 "applying applied" "apply $root/vendor/etc/devcfg/line_7-b.txt" -
  1 "profile|factory" 1 "applying apply_failed" "apply $root/vendor/etc/devcfg/factory.txt" -
  0 "profile|../../data/p" 2 "applying apply_failed" - -
  0 "profile|a/b" 2 "applying apply_failed" - -
  0 "profile|a b" 2 "applying apply_failed" - -
  0 "profile|" 2 "applying apply_failed" - -
  0 "dump|DATA" 0 "dumping dumped" "dump DATA/area.bin.new" new
  1 "dump|DATA" 1 "dumping dump_failed" "dump DATA/area.bin.new" old
  0 "dump" 2 "" - old
  0 "erase|0" 2 "" - old
  0 "apply|a|b" 2 "" - old
)
failures=0
for ((i = 0; i < ${#cases[@]}; i += 6)); do
  exit_code=${cases[i]} words=${cases[i + 1]} want_status=${cases[i + 2]} want_props=${cases[i + 3]}
  want_args=${cases[i + 4]} want_dump=${cases[i + 5]}
  rm -rf "$root/status" "$root/devcfg" "$root/data"
  mkdir "$root/data"
  # The last dump, and a new one that a stopped run left behind.
  echo old >"$root/data/area.bin"
  echo stale >"$root/data/area.bin.new"
  [ "$want_dump" != - ] || rm "$root/data/area.bin"
  IFS='|' read -r -a request <<<"${words//DATA/$root/data}"
  [ -n "$words" ] || request=()
  [[ "$words" != *"|" ]] || request+=("")
  status=0
  DEVCFG_EXIT=$exit_code sh "$root/vendor/bin/devcfg-factory" "${request[@]}" 2>/dev/null || status=$?
  props=$(cat "$root/status" 2>/dev/null || true)
  args=$(cat "$root/devcfg" 2>/dev/null || echo -)
  dump=$(cat "$root/data/area.bin" 2>/dev/null || echo -)
  want_args=${want_args//DATA/$root/data}
  if [ "$status" != "$want_status" ] || [ "${props# }" != "$want_props" ] || [ "$args" != "$want_args" ] || [ "$dump" != "$want_dump" ]; then
    echo "FAIL: devcfg-factory ${request[*]} (devcfg exits $exit_code): exit $status, status '${props# }', devcfg '$args', area.bin '$dump'" >&2
    echo "  expected: exit $want_status, status '$want_props', devcfg '$want_args', area.bin '$want_dump'" >&2
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] || fail "$failures requests of devcfg-factory went wrong"
echo "devcfg-factory tells each request's result, runs devcfg only on a profile name, replaces a dump only with a whole one"
