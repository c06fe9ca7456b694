#!/usr/bin/env bash
# Breaks a copy of the tree in one place per case and expects checks/liblog_headers/check-liblog-headers to
# fail on it, naming the file and the header it does not compile against: a use of Debian 12's
# logger record (which Android 14's header does not have) in the test doubles, a call of the
# Android 14 shape in the tool's __ANDROID__ branch that only a device build compiles, and a
# source file that includes <android/log.h> but is built by nothing.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

# Each case: the file, the text to replace (it must occur once; empty: the file is new), its
# replacement, and a part of the message the check must print.
cases=(
  "tests/doubles/trace.cpp" $'}  // namespace devcfg_test\n' $'int logged_priority(const struct __android_logger_data *data) { return data->priority; }\n\n}  // namespace devcfg_test\n'
  "FAILED: tests/doubles/trace.cpp (android14's liblog header)"

  "tools/devcfg/device.cpp" $'    __android_log_logd_logger(m);\n' $'    __android_log_logd_logger(m, m->message);\n'
  "FAILED: tools/devcfg/device.cpp (android14's liblog header, __ANDROID__ defined)"

  "tools/devcfg/log_probe.cpp" "" $'#include <android/log.h>\n'
  "include <android/log.h> but are not built"
)

check_broken_copies checks/liblog_headers/check-liblog-headers
echo "check-liblog-headers catches every broken copy"
