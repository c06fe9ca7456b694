#!/usr/bin/env bash
# Breaks a copy of the tree in one place per case and expects scripts/check-android-bp to fail
# on it with a message that names the fault: the CMake and Android.bp lists of the library's
# sources apart, a warning in the library's code (-Werror is back in the mini-soong build), an
# export missing from the version script that Android.bp names, a file bpfmt would change,
# and a property Soong does not know. (tools/soong_check's own tests break Android.bp in every
# way Soong must catch.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib.sh
ensure_packages host android_bp soong

# Each case: the file, the text to replace (it must occur once), its replacement, and a part
# of the message the check must print.
cases=(
  "CMakeLists.txt" $'  src/slots/write_dev_params.cpp\n' $'  src/slots/write_dev_params.cpp\n  src/slots/slot_cache.cpp\n'
  "only in CMakeLists.txt (cfgdevparam_objects): src/slots/slot_cache.cpp"

  "CMakeLists.txt" $'  src/slots/write_dev_params.cpp\n' ""
  "only in Android.bp (libcfgdevparam): src/slots/write_dev_params.cpp"

  "src/block/devcfg_block.cpp" $'#include <cstring>\n' $'#include <cstring>\n\nstatic int unused_helper() { return 0; }\n'
  "[-Werror=unused-function]"

  "src/libcfgdevparam.map" $'    calculate_crc8;\n' ""
  "exports: analysis_param_header init_devcfg_header read_dev_params"

  "Android.bp" $'    rtti: false,\n' $'    rtti:  false,\n'
  "Android.bp is not formatted as bpfmt wants it"

  "Android.bp" $'    rtti: false,\n' $'    rtti: false,\n    exceptions: false,\n'
  'unrecognized property "exceptions"'
)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
build_soong_check
failures=0
for ((i = 0; i < ${#cases[@]}; i += 4)); do
  file=${cases[i]} old=${cases[i + 1]} new=${cases[i + 2]} want=${cases[i + 3]}
  copy="$work/case$((i / 4))"
  mkdir "$copy"
  copy_tree . "$copy"
  content=$(<"$copy/$file")$'\n'
  rest=${content#*"$old"}
  if [ "$rest" = "$content" ] || [[ "$rest" == *"$old"* ]]; then
    echo "FAIL: the text to replace does not occur once in $file: $old" >&2
    failures=$((failures + 1))
    continue
  fi
  printf '%s' "${content/"$old"/"$new"}" >"$copy/$file"
  if output=$(scripts/check-android-bp "$copy" 2>&1); then
    echo "FAIL: the check passed on a copy that should fail with: $want" >&2
    failures=$((failures + 1))
  elif [[ "$output" != *"$want"* ]]; then
    echo "FAIL: the check failed without naming the fault ($want); it printed:" >&2
    echo "$output" >&2
    failures=$((failures + 1))
  else
    echo "ok: $file broken, the check says: $want"
  fi
  rm -rf "$copy"
done
[ "$failures" -eq 0 ] || fail "$failures of $((${#cases[@]} / 4)) broken copies were not caught as expected"
echo "check-android-bp catches every broken copy"
