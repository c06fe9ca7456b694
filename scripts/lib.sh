# Shared by the scripts: package installation and the configure-build-test step.

stage() { printf '\n==== %s ====\n' "$*"; }

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Package sets, by what they are needed for.
packages_host=(build-essential cmake googletest libgtest-dev libbenchmark-dev android-liblog-dev
  clang-14 lld-14 libclang-rt-14-dev valgrind)

# ensure_packages SET...: installs the packages of the sets that are not installed yet.
ensure_packages() {
  local set missing=() pkg
  for set in "$@"; do
    local -n list="packages_$set"
    for pkg in "${list[@]}"; do
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
    done
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "installing: ${missing[*]}"
  if ! { as_root apt-get update -q && DEBIAN_FRONTEND=noninteractive as_root apt-get install -y -q "${missing[@]}"; }; then
    echo "error: could not install ${missing[*]}" >&2
    return 1
  fi
}

# build_and_test DIR [CMAKE ARGS...]: configures, builds and runs the suite in DIR.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}
