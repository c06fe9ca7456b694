#!/usr/bin/env bash
# Breaks a copy of the tree in one place per case and expects the contract's checks to fail on
# it with a message that names the fault. check-includes: a file outside src/ including a
# private header by a path into src/, a white-box test including a private header other than
# the transfer's, a file outside the white-box tests including the transfer's, a CMakeLists.txt
# below the top naming a folder of src/, an Android.bp module outside the library naming one.
# check-log-lines: a line of log_lines.h changed alone, a row of the README's table changed
# alone, a priority of log_lines.h changed alone, a line without its priority comment, and a
# line the test table does not name.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

# Each case: the file, the text to replace (it must occur once; "" for a new file), its
# replacement, and a part of the message the check must print.
cases=(
  "sim/driver/planted.cpp" "" $'#include "../../src/slots/slot_args.h"\n'
  "sim/driver/planted.cpp:1: includes src/slots/slot_args.h, which is the library's own (outside src/, only the headers of cfgdevparam_contract)"

  "tests/unit/planted_test.cpp" "" $'#include <gtest/gtest.h>\n#include <devcfg_log.h>\n'
  "tests/unit/planted_test.cpp:2: includes src/platform/devcfg_log.h, which is the library's own (its white-box tests may include src/transfer/system_data.h"

  "tools/devcfg/planted.h" "" $'#include "system_data.h"\n'
  "tools/devcfg/planted.h:1: includes src/transfer/system_data.h, which is the library's own (outside src/"

  "examples/lock/CMakeLists.txt" "" $'# src/ is not named in a comment\ninclude_directories(../../src/block)\n'
  "examples/lock/CMakeLists.txt:2: names a folder of src/"

  "Android.bp" $'    c_std: "c99",\n' $'    c_std: "c99",\n    local_include_dirs: ["src/slots"],\n'
  'Android.bp: module libcfgdevparam_c_api_test names folders of src/ to include: "src/slots"'
)
check_broken_copies checks/contract/check-includes
echo "check-includes catches every broken copy"

# The cases name the lines by their names: the text of one, as log_lines.h has it (without its
# \n). What is expected is the changed line as the check prints it, "PRIORITY<tab>LINE": its
# text is only in the file changed, so the check can list it only as missing from the other.
line=$(sed -n 's/^#define DEVCFG_LINE_INVALID_ARGUMENT "\(.*\)"$/\1/p' src/platform/lines/log_lines.h)
line=${line%\\n}
[ -n "$line" ] || fail "found no DEVCFG_LINE_INVALID_ARGUMENT in src/platform/lines/log_lines.h"
cases=(
  "src/platform/lines/log_lines.h" '#define DEVCFG_LINE_INVALID_ARGUMENT "' '#define DEVCFG_LINE_INVALID_ARGUMENT "Changed: '
  $'6\tChanged: '"$line"

  "README.md" "\`$line\`" "\`$line (changed)\`"
  $'6\t'"$line (changed)"

  "src/platform/lines/log_lines.h" '// 6: a null record' '// 4: a null record'
  $'4\t'"$line"

  "src/platform/lines/log_lines.h" $'\n#endif' $'#define DEVCFG_LINE_EXTRA "Extra\\n"\n\n#endif'
  'src/platform/lines/log_lines.h: no priority comment ("// P: when") before: EXTRA'

  "tests/unit/log_lines_test.cpp" 'DEVCFG_LINE_WRITE_DONE' 'DEVCFG_LINE_READ_DONE'
  "tests/unit/log_lines_test.cpp does not name DEVCFG_LINE_WRITE_DONE"
)
check_broken_copies checks/contract/check-log-lines
echo "check-log-lines catches every broken copy"
