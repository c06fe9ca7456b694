#!/usr/bin/env bash
# Breaks a copy of the tree in one place per case and expects checks/android_bp/check-android-bp to fail
# on it with a message that names the fault: the library's sources of src/sources.list and of
# Android.bp apart, a warning in the library's code (-Werror is back in the mini-soong build), an
# export missing from the version script that Android.bp names, a file bpfmt would change, a
# property Soong does not know, the shared library linking its code's static library without
# taking it whole (the version script's names then stay undefined), the shared defaults without
# liblog (its log calls then stay undefined), a library that needs more than liblog and libc,
# and a corpus glob that matches no file; and, for the link of every module from the sources
# Soong resolves: a glob that pulls in a second definition of a libc function, a second main
# in the benchmark, a source left out, and a module listing a file that Android 14's
# device flags do not compile (a definition of read() under _FORTIFY_SOURCE=2), and a symbol
# that only the ARM link misses, and a benchmark that compiles against google-benchmark 1.7 but
# not against AOSP's 1.8 line; and passes C that needs Soong's default standard and the
# macros of a vendor variant.
# (checks/android_bp/soong_check's own tests break Android.bp in every way Soong must catch.)
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh
ensure_packages host android_bp soong

# Each case: the file, the text to replace (it must occur once), its replacement, and a part
# of the message the check must print.
cases=(
  "src/sources.list" $'slots/write_dev_params.cpp\n' $'slots/write_dev_params.cpp\nslots/slot_cache.cpp\n'
  "only in src/sources.list (CMake's cfgdevparam_objects): src/slots/slot_cache.cpp"

  "src/sources.list" $'slots/write_dev_params.cpp\n' ""
  "only in Android.bp (libcfgdevparam libcfgdevparam_static): src/slots/write_dev_params.cpp"

  "src/block/devcfg_block.cpp" $'#include <cstring>\n' $'#include <cstring>\n\nstatic int unused_helper() { return 0; }\n'
  "[-Werror=unused-function]"

  "src/libcfgdevparam.map" $'    calculate_crc8;\n' ""
  "exports: analysis_param_header init_devcfg_header read_dev_params"

  "Android.bp" $'    rtti: false,\n' $'    rtti:  false,\n'
  "Android.bp is not formatted as bpfmt wants it"

  "Android.bp" $'    rtti: false,\n' $'    rtti: false,\n    exceptions: false,\n'
  'unrecognized property "exceptions"'

  "Android.bp" $'    whole_static_libs: ["libcfgdevparam_static"],\n' $'    static_libs: ["libcfgdevparam_static"],\n'
  "calculate_crc8: undefined version"

  "Android.bp" $'    shared_libs: ["liblog"],\n' ""
  "undefined reference to \`__android_log_print'"

  "Android.bp" $'    ldflags: ["-Wl,--as-needed"],\n' $'    ldflags: ["-Wl,--no-as-needed"],\n'
  "the mini-soong build of libcfgdevparam needs: libc.so.6 liblog.so.0 lib"

  "Android.bp" '"fuzz/corpus/slot_read_fuzzer/*",' '"fuzz/corpus/slot_reed_fuzzer/*",'
  'the glob "fuzz/corpus/slot_reed_fuzzer/*" matches no file'

  "Android.bp" '    srcs: ["fuzz/slot_read_fuzzer.cpp"],' $'    srcs: [\n        "fuzz/slot_read_fuzzer.cpp",\n        "tests/doubles/io_*.cpp",\n    ],'
  "ld.lld: error: duplicate symbol: read"

  "Android.bp" $'        "bench/devcfg_bench.cpp",\n' $'        "bench/crc8_instructions.cpp",\n        "bench/devcfg_bench.cpp",\n'
  "ld.lld: error: duplicate symbol: main"

  "Android.bp" $'        "sim/preload/open_mode.cpp",\n' ""
  "ld.lld: error: undefined symbol"

  "Android.bp" '    srcs: ["tests/unit/*.cpp"],' $'    srcs: [\n        "tests/unit/*.cpp",\n        "tests/doubles/io_spy.cpp",\n    ],'
  "error: redefinition of 'read'"

  # A member of google-benchmark 1.7's BenchmarkReporter::Run that the 1.8 line (AOSP's) renamed.
  "bench/codec_benchmarks.cpp" $'            if (r.run_type == Run::RT_Iteration) {\n' $'            if (r.run_type == Run::RT_Iteration || r.error_occurred) {\n'
  "do not compile against google-benchmark's 1.8 interface (Debian 13's 1.9.1 headers), as AOSP 14 and 15 build them: libcfgdevparam_benchmark"

  # A reference that only the ARM build makes, to a symbol nothing defines: the ARM link fails.
  "tests/unit/c_api_test.c" $'#include <string.h>\n' $'#include <string.h>\n\n#ifdef __arm__\nextern void devcfg_arm_only(void);\n__attribute__((constructor)) static void arm_hook(void) { devcfg_arm_only(); }\n#endif\n'
  "ld.lld: error: undefined symbol: devcfg_arm_only"
)

build_soong_check
check_broken_copies checks/android_bp/check-android-bp
echo "check-android-bp catches every broken copy"

# Copies that Android 14 builds and the check must pass: C compiled by default as gnu17, and a
# vendor module's code seeing the vendor variant's macros.
copy=$(mktemp -d)
trap 'rm -rf "$copy"' EXIT
copy_tree . "$copy"
sed -i '/^    c_std: "c99",$/d' "$copy/Android.bp"
printf '%s\n' '#if !defined(__ANDROID_VENDOR__) || !defined(__ANDROID_VNDK__)' '#error "not built as a vendor module"' \
  '#endif' '#if __STDC_VERSION__ != 201710L' '#error "not built as gnu17, Soong'"'"'s default C standard"' '#endif' \
  >>"$copy/tests/unit/c_api_test.c"
output=$(checks/android_bp/check-android-bp "$copy" 2>&1) ||
  { echo "$output" >&2; fail "check-android-bp refuses C that Soong builds as a vendor module in gnu17"; }
echo "check-android-bp passes C built as Soong builds it for a vendor module (gnu17, the vendor macros)"
