# Sourced by scripts/demo, the tests of the tool and the simulator, and the install test.
#
# with_sim PROG ARGS...: runs a program with the simulated control node preloaded. SIM names
# libdevcfg_sim.so; EMULATOR is the cross build's emulator command (qemu-arm), empty on a host
# build. Under an emulator the preload goes to the emulated program through -E, so that it
# never reaches the emulator itself.
with_sim() {
  local -a emulator_cmd=()
  read -ra emulator_cmd <<<"${EMULATOR:-}"
  if [ ${#emulator_cmd[@]} -gt 0 ]; then
    "${emulator_cmd[@]}" -E "LD_PRELOAD=$SIM" "$@"
  else
    LD_PRELOAD="$SIM" "$@"
  fi
}
