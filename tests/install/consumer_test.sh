#!/usr/bin/env bash
# Installs the build into a fresh prefix and builds examples/consumer against it through
# find_package(cfgdevparam), with the same toolchain as the build itself. Without a control
# node the program's first transfer fails; with the simulated node preloaded (when the build
# has it) it stores and reads back its three values.
set -euo pipefail
build_dir=$1 source_dir=$2 toolchain=${3:-} emulator=${4:-} sim=${5:-}
source "$source_dir/scripts/with_sim.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
args=(-S "$source_dir/examples/consumer" -B "$work/build" -DCMAKE_PREFIX_PATH="$work/prefix")
[ -n "$toolchain" ] && args+=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
cmake "${args[@]}" >/dev/null
cmake --build "$work/build" >/dev/null

status=0
out=$($emulator "$work/build/devcfg_consumer" 2>&1) || status=$?
if [ "$status" -ne 1 ] || ! grep -q 'Error! --- do_system_data Errored open fd!' <<<"$out"; then
  echo "the installed consumer did not run as expected (exit $status):" >&2
  echo "$out" >&2
  exit 1
fi
if [ -n "$sim" ]; then
  out=$(cd "$work" && SIM=$sim EMULATOR=$emulator with_sim "$work/build/devcfg_consumer" 2>/dev/null)
  if [ "$out" != $'1\n-2\n258' ]; then
    echo "the consumer under the simulated node printed: $out" >&2
    exit 1
  fi
fi
echo "consumer built against the installed package and ran"
