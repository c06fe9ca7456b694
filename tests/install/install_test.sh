#!/usr/bin/env bash
# Installs the build, moves the installed tree elsewhere (nothing may depend on where it was
# installed), and uses it as an application would: examples/consumer built through
# find_package and through pkg-config, a project that finds the package more than once, and
# the installed devcfg under the installed simulator.
#
# CTest passes BUILD_DIR, SOURCE_DIR, the build's TOOLCHAIN file (empty on a host build), CC
# (its C compiler command line), EMULATOR (qemu-arm for a cross build, else empty), TOOLS (1
# when the build has devcfg and the simulator) and BINDIR (the install's program folder).
set -euo pipefail
source "$SOURCE_DIR/scripts/with_sim.sh"
unset DEVCFG_SIM_AREA DEVCFG_SIM_FAULTS

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
failures=0
fail() {
  printf 'FAIL: %s\n' "$1"
  failures=$((failures + 1))
}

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
# shellcheck disable=SC2046 # pkg-config's flags are separate words
if quiet "${cc[@]}" "$SOURCE_DIR/examples/consumer/main.c" \
  $(PKG_CONFIG_LIBDIR=$(dirname "$pc_file") pkg-config --cflags --libs cfgdevparam) \
  -Wl,-rpath,"$libdir" -o "$work/by_pkg_config"; then
  consumers+=("$work/by_pkg_config")
else
  fail "examples/consumer through pkg-config"
fi

# Without a control node the first transfer fails; with the simulated node the values come
# back.
export DEVCFG_SIM_AREA=$work/area.bin SIM=$libdir/libdevcfg_sim.so
for consumer in "${consumers[@]}"; do
  status=0
  out=$($EMULATOR "$consumer" 2>&1) || status=$?
  if [ "$status" -ne 1 ] || ! grep -qF 'Error! --- do_system_data Errored open fd!' <<<"$out"; then
    fail "$(basename "$consumer") without a control node: exit $status, output:"$'\n'"$out"
  fi
  if [ "$TOOLS" = 1 ]; then
    rm -f "$DEVCFG_SIM_AREA"
    out=$(with_sim "$consumer" 2>/dev/null) || true
    [ "$out" = $'1\n-2\n258' ] || fail "$(basename "$consumer") under the simulator printed: $out"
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

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
echo "the installed tree builds the example both ways and runs the installed devcfg"
