#!/usr/bin/env bash
# Breaks a copy of the tree's device integration files in one place per case and expects
# checks/sepolicy/check-sepolicy to fail on it with a message that names the fault; and expects it to
# pass a copy that makes a real AOSP domain a node client, as the README tells a vendor to, and
# gives devcfg the network as AOSP's net_domain() does; one whose services use a vendor id of
# device/config.fs; and one that names a platform type AOSP declares (toolbox_exec).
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

  "device/sepolicy/devcfg_factory.te" "init_daemon_domain(devcfg_factory)" "init_daemon_domain(devcfg_factory"
  "m4 cannot expand device/sepolicy"

  "device/sepolicy/device.te" "allow devcfg_node_client qv_rpmb_ctl_device" "allow domain qv_rpmb_ctl_device"
  "untrusted_app reaches qv_rpmb_ctl_device directly: no app, shell, adbd or su domain may"

  "device/sepolicy/app.te" "" $'allow untrusted_app qv_rpmb_ctl_device:chr_file rw_file_perms;\n'
  "untrusted_app reaches qv_rpmb_ctl_device directly: no app, shell, adbd or su domain may"

  "device/sepolicy/vendor_service.te" "" $'allow system_server qv_rpmb_ctl_device:chr_file { open ioctl };\n'
  "system_server reaches qv_rpmb_ctl_device directly, but is no devcfg_node_client domain"

  "device/sepolicy/device.te" $'type qv_rpmb_ctl_device, dev_type;\n' $'type qv_rpmb_ctl_device, dev_type;\ntypeattribute shell devcfg_node_client;\n'
  "shell is a devcfg_node_client domain: no app, shell, adbd or su domain may be"

  "device/sepolicy/shell.te" "" $'domain_auto_trans(shell, devcfg_exec, devcfg)\n'
  "shell reaches qv_rpmb_ctl_device through shell -> devcfg: no app, shell, adbd or su domain may"

  "device/sepolicy/init.te" "" $'allow init qv_rpmb_ctl_device:chr_file { open read write };\n'
  "init may open or ioctl qv_rpmb_ctl_device itself"

  # The factory flow. A trigger that shell or an app may set: AOSP's neverallow refuses it.
  "device/sepolicy/shell.te" "" $'set_prop(shell, vendor_devcfg_request_prop)\n'
  "violated by allow shell vendor_devcfg_request_prop:property_service { set };"

  "device/sepolicy/app.te" "" $'set_prop(untrusted_app, vendor_devcfg_request_prop)\n'
  "violated by allow untrusted_app vendor_devcfg_request_prop:property_service { set };"

  # What AOSP's neverallows let through: shell given ctl.start, or devcfg's data folder.
  "device/sepolicy/shell.te" "" $'set_prop(shell, ctl_start_prop)\n'
  "shell reaches qv_rpmb_ctl_device through shell (sets ctl.start) -> devcfg_export -> devcfg: no app, shell, adbd or su domain may"

  "device/sepolicy/shell.te" "" $'allow shell devcfg_data_file:dir r_dir_perms;\nallow shell devcfg_data_file:file r_file_perms;\n'
  "shell can read devcfg's output (devcfg_data_file) directly: no app, shell, adbd or su domain may"

  "device/sepolicy/shell.te" "" $'allow shell devcfg_data_file:dir rw_dir_perms;\nallow shell devcfg_data_file:file create_file_perms;\n'
  "shell can write devcfg's input (devcfg_data_file, devcfg_vendor_file) directly: no app, shell, adbd or su domain may"

  # su on a userdebug build: permissive at run time, but a rule that names it still meets the
  # neverallows (here: a platform domain opening a vendor data file).
  "device/sepolicy/su.te" "" $'userdebug_or_eng(`allow su devcfg_data_file:file r_file_perms;\')\n'
  "violated by allow su devcfg_data_file:file"

  # A vendor domain given what it must not have: the node's generic type, /data/local/tmp.
  "device/sepolicy/devcfg.te" $'type devcfg_exec, exec_type, vendor_file_type, file_type;\n' $'type devcfg_exec, exec_type, vendor_file_type, file_type;\nallow devcfg device:chr_file rw_file_perms;\n'
  "violated by allow devcfg device:chr_file"

  "device/sepolicy/devcfg.te" $'type devcfg_exec, exec_type, vendor_file_type, file_type;\n' $'type devcfg_exec, exec_type, vendor_file_type, file_type;\nallow devcfg shell_data_file:file r_file_perms;\n'
  "violated by allow devcfg shell_data_file:file"

  # A trigger on a property without a type, or a type the platform's build refuses.
  "device/devcfg.rc" "on property:vendor.devcfg.request=dump" "on property:vendor.devcfg.req=dump"
  "property:vendor.devcfg.req=dump starts vendor.devcfg_dump, but property_contexts gives vendor.devcfg.req no type"

  "device/sepolicy/property_contexts" "vendor.devcfg.request           u:object_r:vendor_devcfg_request_prop:s0" "devcfg.request           u:object_r:vendor_devcfg_request_prop:s0"
  "property_contexts: devcfg.request has no vendor prefix"

  "device/sepolicy/property_contexts" "u:object_r:vendor_devcfg_status_prop:s0" "u:object_r:devcfg_status_prop:s0"
  "has the type devcfg_status_prop (u:object_r:devcfg_status_prop:s0), which is no vendor_ or odm_ type"

  "device/sepolicy/device.te" "ioctl QV_RPMB_CTL_IOCTL;" "ioctl { QV_RPMB_CTL_IOCTL 0x172a };"
  "a node client (devcfg) may send: ioctl 0x1729-0x172a; expected only ioctl 0x1729"

  "device/sepolicy/device.te" $'allowxperm devcfg_node_client qv_rpmb_ctl_device:chr_file ioctl QV_RPMB_CTL_IOCTL;\n' ""
  "may send: any ioctl; expected only ioctl 0x1729"

  "device/sepolicy/devcfg.te" "type devcfg, domain, devcfg_node_client;" "type devcfg, domain;"
  "devcfg is not a devcfg_node_client domain"

  "device/sepolicy/devcfg_factory.te" $'domain_auto_trans(devcfg_factory, devcfg_exec, devcfg)\n' ""
  "the services' domain devcfg_factory does not run /vendor/bin/devcfg in the devcfg domain"

  "device/sepolicy/devcfg_factory.te" $'init_daemon_domain(devcfg_factory)\n' ""
  "the service vendor.devcfg_apply runs /vendor/bin/devcfg-factory (devcfg_factory_exec), which init starts in no domain of device/sepolicy"

  "device/sepolicy/file_contexts" "u:object_r:qv_rpmb_ctl_device:s0" "u:object_r:qv_rpmb_device:s0"
  "file_contexts has a context the policy does not accept"

  "device/sepolicy/file_contexts" $'/dev/qv_rpmb_ctl                u:object_r:qv_rpmb_ctl_device:s0\n' ""
  "file_contexts does not label /dev/qv_rpmb_ctl qv_rpmb_ctl_device"

  "device/sepolicy/file_contexts" "/(vendor|system/vendor)/bin/devcfg " "/vendor/bin/devcfg "
  "file_contexts does not label /system/vendor/bin/devcfg devcfg_exec"

  # The node given the generic device type: a valid label, but not the node's.
  "device/sepolicy/file_contexts" "/dev/qv_rpmb_ctl                u:object_r:qv_rpmb_ctl_device:s0" "/dev/qv_rpmb_ctl                u:object_r:device:s0"
  "file_contexts does not label /dev/qv_rpmb_ctl qv_rpmb_ctl_device (it gives: device)"

  "device/devcfg.rc" $'    user system\n    group system\n    disabled\n    oneshot\n\n# Applies the profile' $'    user shell\n    group shell\n    disabled\n    oneshot\n\n# Applies the profile'
  "the service vendor.devcfg_apply runs as neither root nor group system, which the node needs"

  "device/devcfg.rc" "service vendor.devcfg_dump /vendor/bin/devcfg-factory " "service vendor.devcfg_dump /system/bin/devcfg-factory "
  "the service vendor.devcfg_dump runs /system/bin/devcfg-factory (not labelled), which init starts in no domain"

  # The export: only its domain sets what it publishes; not another domain, not one that can
  # enter it, not vendor_init (every vendor .rc's setprop), not shell (AOSP's neverallow).
  "device/sepolicy/hal_health_default.te" "" $'set_prop(hal_health_default, vendor_devcfg_param_prop)\n'
  "hal_health_default can set vendor_devcfg_param_prop directly: only devcfg_export may"

  "device/sepolicy/hal_health_default.te" "" $'domain_auto_trans(hal_health_default, devcfg_export_exec, devcfg_export)\n'
  "hal_health_default can set vendor_devcfg_param_prop through hal_health_default -> devcfg_export: only devcfg_export may"

  "device/sepolicy/vendor_init.te" "" $'set_prop(vendor_init, vendor_devcfg_param_prop)\n'
  "vendor_init can set vendor_devcfg_param_prop directly: only devcfg_export may"

  "device/sepolicy/shell.te" "" $'set_prop(shell, vendor_devcfg_param_prop)\n'
  "violated by allow shell vendor_devcfg_param_prop:property_service { set };"

  "device/sepolicy/devcfg_export.te" "set_prop(devcfg_export, vendor_devcfg_param_prop)" ""
  "devcfg_export may not set vendor_devcfg_param_prop, which it publishes"

  # Its domain given devcfg's data folder, or the node itself.
  "device/sepolicy/devcfg_export.te" "set_prop(devcfg_export, vendor_devcfg_param_prop)" $'set_prop(devcfg_export, vendor_devcfg_param_prop)\nallow devcfg_export devcfg_data_file:dir r_dir_perms;'
  "devcfg_export may use devcfg_data_file (dir): it publishes values and needs none of them"

  "device/sepolicy/devcfg_export.te" "type devcfg_export, domain;" "type devcfg_export, domain, devcfg_node_client;"
  "devcfg_export may open or ioctl qv_rpmb_ctl_device itself, not only through devcfg"

  # The vendor-only default: a platform domain given the values breaks AOSP's neverallow.
  "device/sepolicy/system_server.te" "" $'get_prop(system_server, vendor_devcfg_param_prop)\n'
  "violated by allow system_server vendor_devcfg_param_prop:file"

  # Once per boot from exec_start on post-fs, from nothing else; both names typed.
  "device/devcfg.rc" "    exec_start vendor.devcfg_export" "    start vendor.devcfg_export"
  "vendor.devcfg_export must be run by exec_start on post-fs and by nothing else, once per boot before the HALs (it is: start on post-fs)"

  "device/devcfg.rc" "on post-fs"$'\n' "on boot"$'\n'
  "(it is: exec_start on boot)"

  "device/devcfg.rc" $'on property:vendor.devcfg.request=dump\n    start vendor.devcfg_dump' $'on property:vendor.devcfg.request=dump\n    start vendor.devcfg_dump\n    start vendor.devcfg_export'
  "(it is: exec_start on post-fs start on property:vendor.devcfg.request=dump)"

  "device/devcfg.rc" "    exec_start vendor.devcfg_export" "    exec_start vendor.devcfg_exports"
  "exec_start vendor.devcfg_exports (on post-fs), which devcfg.rc does not define"

  "device/sepolicy/property_contexts" "ro.vendor.devcfg.               u:object_r:vendor_devcfg_param_prop:s0 prefix string"$'\n' ""
  "property_contexts gives ro.vendor.devcfg. no type"

  "device/sepolicy/file_contexts" "/(vendor|system/vendor)/bin/devcfg-export  u:object_r:devcfg_export_exec:s0"$'\n' ""
  "file_contexts does not label /vendor/bin/devcfg-export devcfg_export_exec"

  # Names that Android 14 and 15 init does not know: it logs and skips the line, and a service
  # whose user it skips runs as root.
  "device/devcfg.rc" $'    user system\n    group system\n    disabled\n    oneshot\n\n# Applies the profile' $'    user sytem\n    group system\n    disabled\n    oneshot\n\n# Applies the profile'
  "devcfg.rc:43: service vendor.devcfg_apply: user sytem: init knows no such id"

  "device/devcfg.rc" $'    user system\n    group system\n    disabled\n    oneshot\n\n# Applies the profile' $'    user system\n    group system sdcard_rw inet_raw\n    disabled\n    oneshot\n\n# Applies the profile'
  "devcfg.rc:44: service vendor.devcfg_apply: group id inet_raw: init knows no such id"

  "device/devcfg.rc" $'    disabled\n    oneshot\n\n# Publishes the slots' $'    disabled\n    onshot\n\n# Publishes the slots'
  "service vendor.devcfg_profile: onshot: init knows no such service option"

  "device/devcfg.rc" $'    start vendor.devcfg_dump\n\n# A factory boot' $'    strat vendor.devcfg_dump\n\n# A factory boot'
  ": action: strat: init knows no such command"

  "device/devcfg.rc" "    mkdir /data/vendor/devcfg 0770 system system" "    mkdir /data/vendor/devcfg 0770 sytem system"
  "action: mkdir id sytem: init knows no such id"

  "device/ueventd.rc" "0660   root       system" "0660   root       sytem"
  "/dev/qv_rpmb_ctl: owner or group sytem: init knows no such id"

  # A grant that AOSP allows but docs/android.md's table of who may do what does not say.
  "device/sepolicy/property.te" "get_prop(shell, vendor_devcfg_status_prop)" $'get_prop(shell, vendor_devcfg_status_prop)\nget_prop(system_server, vendor_devcfg_status_prop)'
  "read vendor.devcfg.status: the policy lets devcfg_factory, dumpstate, init, shell, system_server; the table says devcfg_factory, dumpstate, init, shell (more: system_server; fewer: none)"

  # docs/android.md's table saying more, or less, than the policy and the check's table.
  "docs/android.md" "| read \`vendor.devcfg.request\` | init, \`vendor_init\` and \`dumpstate\` |" "| read \`vendor.devcfg.request\` | init, \`vendor_init\`, \`shell\` and \`dumpstate\` |"
  "docs/android.md: 'read vendor.devcfg.request': the table names shell, which the policy does not give it"

  "docs/android.md" "| read \`vendor.devcfg.status\` | \`devcfg_factory\`, init, \`shell\` (\`adb shell getprop\`) and" "| read \`vendor.devcfg.status\` | \`devcfg_factory\`, init and"
  "docs/android.md: 'read vendor.devcfg.status': the table does not name shell"

  "docs/android.md" "| read \`/data/vendor/devcfg\` |" "| read \`/data/vendor/devcfg/area.bin\` |"
  "docs/android.md: the access table has 0 lines for 'read /data/vendor/devcfg', not one"

  # A vendor id outside the ranges a device may add.
  "device/config.fs" "" $'[AID_VENDOR_DEVCFG]\nvalue: 3000\n'
  "config.fs:1: AID_VENDOR_DEVCFG: value 3000 is outside a device's id ranges (2900-2999 or 5000-5999)"
)
check_broken_copies checks/sepolicy/check-sepolicy
echo "check-sepolicy catches every broken copy"

# A real AOSP domain made a node client passes, and so does devcfg given the network (AOSP's
# net_domain).
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
copy_tree . "$copy"
echo "typeattribute hal_health_default devcfg_node_client;" >"$copy/device/sepolicy/hal_health_default.te"
echo "net_domain(devcfg)" >>"$copy/device/sepolicy/devcfg.te"
output=$(checks/sepolicy/check-sepolicy "$copy" 2>&1) || { echo "$output" >&2; fail "check-sepolicy refuses hal_health_default as a node client, or net_domain(devcfg)"; }
[[ "$output" == *"domains that reach qv_rpmb_ctl_device: "*"hal_health_default"* ]] || { echo "$output" >&2; fail "check-sepolicy does not list hal_health_default among the domains that reach the node"; }
echo "check-sepolicy passes hal_health_default made a node client, and net_domain(devcfg)"

# A reader of the published values needs no node: a vendor HAL given get_prop reads them and
# reaches nothing; with the type made vendor_restricted_prop, a platform domain may read them.
# The vendor names its readers in the access table too (the copy's own check runs).
reader=$(mktemp -d)
trap 'rm -rf "$copy" "$reader"' EXIT
copy_tree . "$reader"
echo "get_prop(hal_health_default, vendor_devcfg_param_prop)" >"$reader/device/sepolicy/hal_health_default.te"
sed -i 's/^vendor_internal_prop(vendor_devcfg_param_prop)$/vendor_restricted_prop(vendor_devcfg_param_prop)/' "$reader/device/sepolicy/property.te"
echo "get_prop(system_server, vendor_devcfg_param_prop)" >"$reader/device/sepolicy/system_server.te"
sed -i 's/\(|file:read|vendor_devcfg_param_prop|init devcfg_export dumpstate\)"$/\1 hal_health_default system_server"/' \
  "$reader/checks/sepolicy/check-sepolicy"
sed -i 's/^\(| read `ro.vendor.devcfg.\*` and `vendor.devcfg.export` | \)/\1`hal_health_default`, `system_server`, /' "$reader/docs/android.md"
output=$("$reader/checks/sepolicy/check-sepolicy" "$reader" 2>&1) || { echo "$output" >&2; fail "check-sepolicy refuses a vendor and a platform reader of the published values"; }
for reader in hal_health_default system_server; do
  [[ "$output" == *"domains that can read vendor_devcfg_param_prop: "*"$reader (no node access)"* ]] ||
    { echo "$output" >&2; fail "check-sepolicy does not list $reader as a reader of the published values without node access"; }
done
echo "check-sepolicy passes readers of the published values (a vendor HAL, and system_server once the type is vendor_restricted_prop), none with node access"

# A vendor id of the board's config.fs, named as init names it, and ids given as a number and
# as oem_N, which init resolves too.
mkdir "$copy/vendor_id" && copy_tree . "$copy/vendor_id"
printf '%s\n' '[AID_VENDOR_DEVCFG]' 'value: 2901' >"$copy/vendor_id/device/config.fs"
sed -i 's/^    group system$/    group system vendor_devcfg 3003 oem_2902/' "$copy/vendor_id/device/devcfg.rc"
output=$(checks/sepolicy/check-sepolicy "$copy/vendor_id" 2>&1) || { echo "$output" >&2; fail "check-sepolicy refuses a vendor id of device/config.fs, a numeric group or oem_2902"; }
echo "check-sepolicy passes a service in a vendor id of device/config.fs, a numeric group and oem_2902"

# A platform type that AOSP declares and a vendor domain may name: the system toolbox.
mkdir "$copy/toolbox" && copy_tree . "$copy/toolbox"
echo 'allow devcfg_factory toolbox_exec:file rx_file_perms;' >>"$copy/toolbox/device/sepolicy/devcfg_factory.te"
output=$(checks/sepolicy/check-sepolicy "$copy/toolbox" 2>&1) || { echo "$output" >&2; fail "check-sepolicy refuses devcfg_factory running toolbox_exec, which AOSP accepts"; }
echo "check-sepolicy passes devcfg_factory running the system toolbox (toolbox_exec), as AOSP does"
