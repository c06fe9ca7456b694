#!/usr/bin/env bash
# DEVCFG_SIM_FAULTS: each kind of fault fails the request it names, counted per process from
# 1, and nothing else; a malformed value ends the process at start-up.
source "$(dirname "$0")/harness.sh"

open_failed="the control node /dev/qv_rpmb_ctl cannot be opened: Input/output error"
refused="the driver failed the request"
read_failed="devcfg: reading slot 0 failed (result -1): $refused"
write_failed="devcfg: writing slot 0 failed (result -1)"

devcfg -q write 0 old 1
cp devcfg-area.bin old.bin

# faults|devcfg arguments|exit status|stderr|slot 0 afterwards
for case in \
  "1:open|read 0|1|devcfg_sim: request 1: injected open failure
E Error! --- do_system_data Errored open fd!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
devcfg: reading slot 0 failed (result -1): $open_failed|1" \
  "1:ioctl|read 0|1|devcfg_sim: request 1: injected ioctl failure
E Error! --- do_system_data Errored!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
$read_failed|1" \
  "1:status|read 0|1|devcfg_sim: request 1: injected failure status -5
E Error! --- do_system_data Errored!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
$read_failed|1" \
  "1:open|write 0 new 2|1|devcfg_sim: request 1: injected open failure
E Error! --- do_system_data Errored open fd!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
$write_failed: fetching the area: $open_failed|1" \
  "5:open,2:ioctl|write 0 new 2|1|devcfg_sim: request 2: injected ioctl failure
E Error! --- do_system_data Errored!
E Error! --- Write DeviceConfig Paramters Error! ret = -1
$write_failed: sending the area: $refused|1" \
  "2:status|write 0 new 2|1|devcfg_sim: request 2: injected failure status -5
E Error! --- do_system_data Errored!
E Error! --- Write DeviceConfig Paramters Error! ret = -1
$write_failed: sending the area: $refused|1" \
  "3:ioctl|write 0 new 2|1|devcfg_sim: request 3: injected ioctl failure
E Error! --- do_system_data Errored!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
$write_failed: fetching the area again (the area was sent): $refused|2" \
  "2:open|read 0|0||1" \
  "4:status|write 0 new 2|1|devcfg_sim: request 4: injected failure status -5
E Error! --- do_system_data Errored!
E Error! --- Read DeviceConfig Paramters Error! ret = -1
devcfg: writing slot 0: written, but reading it back failed (result -1): $refused|2"; do
  IFS='|' read -r -d '' faults args want_rc want_err want_slot <<<"$case" || true
  cp old.bin devcfg-area.bin
  DEVCFG_SIM_FAULTS=$faults run devcfg -q $args
  expect "$args with faults $faults: exit status" "$want_rc" "$rc"
  expect "$args with faults $faults: stderr" "$want_err" "$err"
  run devcfg -q read 0
  expect "slot 0 after $args with faults $faults" "${want_slot%$'\n'}" "$out"
done

# A malformed plan: one line, exit status 2, and no request made (no area file created).
rm devcfg-area.bin*
expected_form="(expected a comma-separated list like 2:open,3:ioctl,4:status)"
for case in \
  'x|"x" is not N:KIND' \
  '2|"2" is not N:KIND' \
  '0:open|"0:open": N must be a request number from 1' \
  ':open|":open": N must be a request number from 1' \
  '-1:open|"-1:open": N must be a request number from 1' \
  '1x:open|"1x:open": N must be a request number from 1' \
  '2:opn|"2:opn": KIND must be open, ioctl or status' \
  '2:OPEN|"2:OPEN": KIND must be open, ioctl or status' \
  '2:open,|"" is not N:KIND' \
  '2:open,2:ioctl|request 2 is given twice'; do
  faults=${case%%|*}
  DEVCFG_SIM_FAULTS=$faults run devcfg -q read 0
  expect_run "faults '$faults'" 2 "" "devcfg_sim: DEVCFG_SIM_FAULTS=\"$faults\" refused: ${case#*|} $expected_form"
done
[ ! -e devcfg-area.bin ] || fail "a malformed plan still reached the area"

finish
