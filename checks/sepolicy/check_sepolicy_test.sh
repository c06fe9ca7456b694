#!/usr/bin/env bash
# Breaks a copy of the tree's device integration files in one place per case and expects
# checks/sepolicy/check-sepolicy to fail on it with a message that names the fault; and expects it to
# pass a copy that makes a real AOSP domain a node client, as the README tells a vendor to.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

# Each case: the file, the text to replace (it must occur once; "" for a new file), its
# replacement, and a part of the message the check must print.
cases=(
  "device/ueventd.rc" "0660   root       system" "0666   root       system"
  "device/ueventd.rc: /dev/qv_rpmb_ctl is open to every user (mode 0666)"

  "device/ueventd.rc" "/dev/qv_rpmb_ctl   " "/dev/qv_rpmb_ctrl  "
  "device/ueventd.rc has no line for /dev/qv_rpmb_ctl"

  "device/sepolicy/device.te" "type qv_rpmb_ctl_device, dev_type;" "type qv_rpmb_ctl_device, dev_type"
  "checkpolicy rejects device/sepolicy on a user build"

  "device/sepolicy/devcfg.te" "init_daemon_domain(devcfg)" "init_daemon_domain(devcfg"
  "m4 cannot expand device/sepolicy"

  "device/sepolicy/device.te" "allow devcfg_node_client qv_rpmb_ctl_device" "allow domain qv_rpmb_ctl_device"
  "untrusted_app reaches qv_rpmb_ctl_device directly: no app, shell or su domain may"

  "device/sepolicy/app.te" "" $'allow untrusted_app qv_rpmb_ctl_device:chr_file rw_file_perms;\n'
  "untrusted_app reaches qv_rpmb_ctl_device directly: no app, shell or su domain may"

  "device/sepolicy/vendor_service.te" "" $'allow system_server qv_rpmb_ctl_device:chr_file { open ioctl };\n'
  "system_server reaches qv_rpmb_ctl_device directly, but is no devcfg_node_client domain"

  "device/sepolicy/device.te" $'type qv_rpmb_ctl_device, dev_type;\n' $'type qv_rpmb_ctl_device, dev_type;\ntypeattribute shell devcfg_node_client;\n'
  "shell is a devcfg_node_client domain: no app, shell or su domain may be"

  "device/sepolicy/devcfg.te" $'init_daemon_domain(devcfg)\n' $'init_daemon_domain(devcfg)\ndomain_auto_trans(shell, devcfg_exec, devcfg)\n'
  "shell reaches qv_rpmb_ctl_device through shell -> devcfg: no app, shell or su domain may"

  "device/sepolicy/devcfg.te" $'init_daemon_domain(devcfg)\n' $'init_daemon_domain(devcfg)\nallow init qv_rpmb_ctl_device:chr_file { open read write };\n'
  "init may open or ioctl qv_rpmb_ctl_device itself"

  "device/sepolicy/device.te" "ioctl QV_RPMB_CTL_IOCTL;" "ioctl { QV_RPMB_CTL_IOCTL 0x172a };"
  "a node client (devcfg) may send: ioctl 0x1729-0x172a; expected only ioctl 0x1729"

  "device/sepolicy/device.te" $'allowxperm devcfg_node_client qv_rpmb_ctl_device:chr_file ioctl QV_RPMB_CTL_IOCTL;\n' ""
  "may send: any ioctl; expected only ioctl 0x1729"

  "device/sepolicy/devcfg.te" "type devcfg, domain, devcfg_node_client;" "type devcfg, domain;"
  "devcfg is not a devcfg_node_client domain"

  "device/sepolicy/devcfg.te" $'init_daemon_domain(devcfg)\n' ""
  "init does not start /vendor/bin/devcfg in the devcfg domain"

  "device/sepolicy/file_contexts" "u:object_r:qv_rpmb_ctl_device:s0" "u:object_r:qv_rpmb_device:s0"
  "file_contexts has a context the policy does not accept"

  "device/sepolicy/file_contexts" $'/dev/qv_rpmb_ctl                u:object_r:qv_rpmb_ctl_device:s0\n' ""
  "file_contexts does not label /dev/qv_rpmb_ctl qv_rpmb_ctl_device"

  "device/sepolicy/file_contexts" "/(vendor|system/vendor)/bin/devcfg " "/vendor/bin/devcfg "
  "file_contexts does not label /system/vendor/bin/devcfg devcfg_exec"

  "device/devcfg.rc" $'    user system\n    group system\n    disabled\n    oneshot\n\n# Writes' $'    user shell\n    group shell\n    disabled\n    oneshot\n\n# Writes'
  "these services run as neither root nor group system, which the node needs: vendor.devcfg_apply"

  "device/devcfg.rc" "service vendor.devcfg_dump /vendor/bin/devcfg " "service vendor.devcfg_dump /system/bin/devcfg "
  "these services do not run /vendor/bin/devcfg: vendor.devcfg_dump"
)
check_broken_copies checks/sepolicy/check-sepolicy
echo "check-sepolicy catches every broken copy"

# A real AOSP domain made a node client passes.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
copy_tree . "$copy"
echo "typeattribute hal_health_default devcfg_node_client;" >"$copy/device/sepolicy/hal_health_default.te"
output=$(checks/sepolicy/check-sepolicy "$copy" 2>&1) || { echo "$output" >&2; fail "check-sepolicy refuses hal_health_default as a node client"; }
[[ "$output" == *"domains that reach qv_rpmb_ctl_device: "*"hal_health_default"* ]] || { echo "$output" >&2; fail "check-sepolicy does not list hal_health_default among the domains that reach the node"; }
echo "check-sepolicy passes hal_health_default made a node client"
