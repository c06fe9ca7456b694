#!/usr/bin/env bash
# Breaks a copy of the tree's device integration files in one place per case and expects
# scripts/check-sepolicy to fail on it with a message that names the fault.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh

# Each case: the file, the text to replace (it must occur once), its replacement, and a part
# of the message the check must print.
cases=(
  "device/ueventd.rc" "0660   root       system" "0666   root       system"
  "device/ueventd.rc: /dev/qv_rpmb_ctl is open to every user (mode 0666)"

  "device/ueventd.rc" "/dev/qv_rpmb_ctl   " "/dev/qv_rpmb_ctrl  "
  "device/ueventd.rc has no line for /dev/qv_rpmb_ctl"

  "device/sepolicy/device.te" "type qv_rpmb_ctl_device, dev_type;" "type qv_rpmb_ctl_device, dev_type"
  "checkpolicy rejects device/sepolicy"

  "device/sepolicy/device.te" "allow devcfg_node_client qv_rpmb_ctl_device" "allow domain qv_rpmb_ctl_device"
  "a domain without devcfg_node_client may: getattr ioctl open read write"

  "device/sepolicy/device.te" $'allowxperm devcfg_node_client qv_rpmb_ctl_device:chr_file ioctl 0x1729;\n' ""
  "may send: any ioctl; expected only ioctl 0x1729"

  "device/sepolicy/devcfg.te" "type devcfg, domain, devcfg_node_client;" "type devcfg, domain;"
  "a node client (devcfg) may: ; expected: getattr ioctl open read write"

  "device/sepolicy/devcfg.te" $'type_transition init devcfg_exec:process devcfg;\n' ""
  "init does not start /vendor/bin/devcfg in the devcfg domain"

  "device/sepolicy/file_contexts" "u:object_r:qv_rpmb_ctl_device:s0" "u:object_r:qv_rpmb_device:s0"
  "file_contexts has a context the policy does not accept"

  "device/sepolicy/file_contexts" "/vendor/bin/devcfg " "/system/bin/devcfg "
  "file_contexts does not label /vendor/bin/devcfg devcfg_exec"
)
check_broken_copies scripts/check-sepolicy
echo "check-sepolicy catches every broken copy"
