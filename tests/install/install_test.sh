#!/usr/bin/env bash
# Installs the build, moves the installed tree elsewhere (nothing may depend on where it was
# installed), and uses it as an application would: examples/consumer built through
# find_package and through pkg-config (with nothing of liblog but what the package gives), a
# project that finds the package more than once, and the installed devcfg under the installed
# simulator, preloaded from the package's own folder; the simulator's install component. Then the source tree through
# add_subdirectory (only the library unless more is asked for), and a build of its own
# configured for /usr without the simulator, installed into a DESTDIR: the libraries in the
# multiarch folder, devcfg kept, the simulator left out, the licence and README beside them.
#
# CTest passes BUILD_DIR, SOURCE_DIR, the build's TOOLCHAIN file (empty on a host build), CC
# (its C compiler command line), EMULATOR (qemu-arm for a cross build, else empty), TOOLS (1
# when the build has devcfg and the simulator), BINDIR (the install's program folder),
# INSTALL_SIM (1 when the install has the simulator) and BUILT_SIM (the simulator in the build
# tree), COMPILERS (the compilers as CMake options, for a host build), MULTIARCH (the build's
# CMAKE_LIBRARY_ARCHITECTURE).
set -euo pipefail
source "$SOURCE_DIR/scripts/lib/with_sim.sh"
# A caller's own pkg-config search path would come before the installed tree's.
unset DEVCFG_SIM_AREA DEVCFG_SIM_FAULTS PKG_CONFIG_PATH PKG_CONFIG_SYSROOT_DIR

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
log_lines_h=$SOURCE_DIR/src/platform/lines/log_lines.h
source "$SOURCE_DIR/tests/doubles/checks.sh"

# quiet CMD...: runs CMD, showing its output only when it fails.
quiet() {
  if ! "$@" >"$work/.log" 2>&1; then
    cat "$work/.log"
    return 1
  fi
}

cmake --install "$BUILD_DIR" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/prefix"
prefix=$work/prefix
pc_file=$(find "$prefix" -name cfgdevparam.pc)
[ -n "$pc_file" ] || { echo "FAIL: no cfgdevparam.pc in the installed tree" >&2; exit 1; }
for doc in LICENSE README.md; do
  cmp -s "$SOURCE_DIR/$doc" "$prefix/share/doc/cfgdevparam/$doc" || fail "share/doc/cfgdevparam/$doc is not the tree's $doc"
done

toolchain_args=()
[ -n "$TOOLCHAIN" ] && toolchain_args=(-DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN")
# cmake_project NAME SOURCE [ARGS...]: configures and builds a project against the install.
cmake_project() {
  local name=$1 source=$2
  shift 2
  quiet cmake -S "$source" -B "$work/$name" -DCMAKE_PREFIX_PATH="$prefix" "${toolchain_args[@]}" "$@" &&
    quiet cmake --build "$work/$name"
}

# The README's example, both ways.
consumers=()
if cmake_project by_cmake "$SOURCE_DIR/examples/consumer"; then
  consumers+=("$work/by_cmake/devcfg_consumer")
else
  fail "examples/consumer through find_package"
fi
libdir=$(PKG_CONFIG_LIBDIR=$(dirname "$pc_file") pkg-config --variable=libdir cfgdevparam)
read -ra cc <<<"$CC"
# The line of examples/consumer/CMakeLists.txt: pkg-config's flags and the library's folder as
# run path, nothing else.
# shellcheck disable=SC2046 # pkg-config's flags are separate words
if quiet "${cc[@]}" "$SOURCE_DIR/examples/consumer/main.c" \
  $(PKG_CONFIG_LIBDIR=$(dirname "$pc_file") pkg-config --cflags --libs cfgdevparam) \
  -Wl,-rpath,"$libdir" -o "$work/by_pkg_config"; then
  consumers+=("$work/by_pkg_config")
else
  fail "examples/consumer through pkg-config"
fi

# Without a control node the first transfer fails, and of the library's lines only its errors
# show; with the simulated node the values come back, and none of its lines (the example
# raised liblog's minimum priority to WARN).
# The simulator, a test tool, lies in the package's own folder, not in the loader's.
[ ! -e "$libdir/libdevcfg_sim.so" ] || fail "the simulator is installed in the library folder $libdir"
if [ "$INSTALL_SIM" = 1 ]; then
  SIM=$libdir/cfgdevparam/libdevcfg_sim.so
  [ -f "$SIM" ] || fail "the simulator is not installed as $SIM"
else
  [ ! -e "$libdir/cfgdevparam/libdevcfg_sim.so" ] || fail "the simulator is installed though DEVCFG_INSTALL_SIMULATOR is OFF"
  SIM=$BUILT_SIM
fi
export DEVCFG_SIM_AREA=$work/area.bin SIM
for consumer in "${consumers[@]}"; do
  status=0
  out=$($EMULATOR "$consumer" 2>&1) || status=$?
  errors=$(sed -nE 's/^devcfg_lib E [0-9-]+ [0-9:]+ +[0-9]+ +[0-9]+ //p' <<<"$out")
  if [ "$status" -ne 1 ] || grep -qE '^devcfg_lib [VDI] ' <<<"$out" ||
    ! grep -qxF -- "$(log_line OPEN_FAILED)" <<<"$errors"; then
    fail "$(basename "$consumer") without a control node: exit $status, output:"$'\n'"$out"
  fi
  if [ "$TOOLS" = 1 ]; then
    rm -f "$DEVCFG_SIM_AREA"
    out=$(with_sim "$consumer" 2>"$work/.err") || true
    [ "$out" = $'1\n-2\n258' ] || fail "$(basename "$consumer") under the simulator printed: $out"
    ! grep -q '^devcfg_lib ' "$work/.err" || fail "$(basename "$consumer") under the simulator shows the library's lines:"$'\n'"$(<"$work/.err")"
  fi
done

cmake_project found_twice "$SOURCE_DIR/tests/install/found_twice" \
  -DEXAMPLE_SOURCE="$SOURCE_DIR/examples/consumer/main.c" || fail "the package found three times in one project"

# The installed tool under the installed simulator.
if [ "$TOOLS" = 1 ]; then
  rm -f "$DEVCFG_SIM_AREA"
  quiet with_sim "$prefix/$BINDIR/devcfg" write 3 abc 1 -2 258 || fail "installed devcfg write 3 abc 1 -2 258"
  out=$(with_sim "$prefix/$BINDIR/devcfg" read 3 2>"$work/.err") || { cat "$work/.err"; fail "installed devcfg read 3"; }
  [ "$out" = "1 -2 258" ] || fail "installed devcfg read 3 printed: $out"
fi

# The simulator's install component alone: the preload simulator and devcfg-node with its
# man page, nothing of the library or of devcfg (a packager's test package).
if [ "$INSTALL_SIM" = 1 ] && [ "$TOOLS" = 1 ]; then
  cmake --install "$BUILD_DIR" --prefix "$work/sim_only" --component simulator >/dev/null
  got=$(cd "$work/sim_only" && find . -type f | sort)
  want="./$(realpath --relative-to="$prefix" "$libdir")/cfgdevparam/libdevcfg_sim.so"
  if [ -e "$prefix/$BINDIR/devcfg-node" ]; then
    want+=$'\n'"./$BINDIR/devcfg-node"$'\n'"./share/man/man8/devcfg-node.8"
  fi
  [ "$got" = "$(sort <<<"$want")" ] || fail "the component simulator installs:"$'\n'"$got"$'\n'"instead of:"$'\n'"$want"
fi

# The tree through add_subdirectory: the library and the example built on it, nothing else;
# the tools when asked for.
read -ra compilers <<<"$COMPILERS"
subproject_args=("${compilers[@]}" -DDEVCFG_SOURCE="$SOURCE_DIR" -DEXAMPLE_SOURCE="$SOURCE_DIR/examples/consumer/main.c")
cmake_project as_subproject "$SOURCE_DIR/tests/install/as_subproject" "${subproject_args[@]}" ||
  fail "the tree through add_subdirectory, asked for nothing"
quiet cmake -S "$SOURCE_DIR/tests/install/as_subproject" -B "$work/as_subproject_tools" "${toolchain_args[@]}" \
  "${subproject_args[@]}" -DDEVCFG_BUILD_TOOLS=ON -DEXPECT_TOOLS=ON || fail "the tree through add_subdirectory, asked for the tools"

# A build for /usr without the simulator, installed into a DESTDIR.
usr_build=$work/usr_build destdir=$work/destdir
if quiet cmake -S "$SOURCE_DIR" -B "$usr_build" "${toolchain_args[@]}" "${compilers[@]}" -DCMAKE_INSTALL_PREFIX=/usr \
  -DDEVCFG_BUILD_TESTS=OFF -DDEVCFG_BUILD_TOOLS=ON -DDEVCFG_INSTALL_SIMULATOR=OFF &&
  quiet cmake --build "$usr_build" -j 4 && DESTDIR=$destdir quiet cmake --install "$usr_build"; then
  usr=$destdir/usr multiarch_lib=lib/$MULTIARCH
  for file in "$multiarch_lib/libcfgdevparam.so" "$multiarch_lib/pkgconfig/cfgdevparam.pc" \
    "$multiarch_lib/cmake/cfgdevparam/cfgdevparamConfig.cmake" bin/devcfg include/cfgdevparam.h \
    share/doc/cfgdevparam/LICENSE share/doc/cfgdevparam/README.md; do
    [ -e "$usr/$file" ] || fail "the /usr install has no $file"
  done
  stray=$(cd "$usr" && find . \( -name 'libdevcfg_sim*' -o -name 'devcfg-node*' -o \( -path './lib/*' ! -path "./$multiarch_lib*" \) \) -print)
  [ -z "$stray" ] || fail "the /usr install has files outside $multiarch_lib, or the simulator: $stray"
  out=$($EMULATOR "$usr/bin/devcfg" --version 2>&1) || fail "the /usr install's devcfg --version: $out"
else
  fail "the build for /usr without the simulator, installed into a DESTDIR"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the installed tree builds the example both ways and runs the installed devcfg; the tree works through add_subdirectory; the /usr install is multiarch"
