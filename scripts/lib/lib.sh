# Shared by the scripts: stage headings, package installation and the configure-build-test step.

# stage NAME: prints the numbered heading of a stage (and remembers its name for error
# messages).
current_stage=""
stage_number=0
stage() {
  stage_number=$((stage_number + 1))
  current_stage="$stage_number. $*"
  printf '\n==== %s ====\n' "$current_stage"
}

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The package sets, by what they are needed for (Debian 12): a set's name, then its packages.
# A set marked "lean" is installed without the packages it only recommends. The apt lines of
# README.md and docs/ name the sets they install, and checks/docs/check-docs holds each to its
# sets here (docs/building.md says which part needs which).
#   host: strace for the tests of the descriptors and open flags of devcfg, devcfg-node and the
#     simulator;
#   abi: abi-dumper reads the public header with ctags, which it only recommends;
#   vm: scripts/vm's emulator of a whole ARM machine (the guest's kernel and busybox are
#     downloaded, not installed; scripts/vm writes the initramfs itself);
#   arm_link: checks/android_bp links every Android.bp module for 32-bit ARM too, the
#     benchmark against Google Benchmark and the fuzzers against libFuzzer;
#   liblog_headers: checks/liblog_headers reads CMake's compile database with jq;
#   sepolicy: m4, the policy compiler, the policy queries and their python library,
#     sefcontext_compile and selabel_lookup.
declare -A package_sets=(
  [host]="build-essential cmake pkg-config googletest libgtest-dev libbenchmark-dev android-liblog-dev groff-base libfuse3-dev libjsoncpp-dev jq python3 strace"
  [clang]="clang-14 lld-14 libclang-rt-14-dev"
  [valgrind]="valgrind"
  [android_bp]="mini-soong blueprint-tools"
  [abi]="abi-dumper abi-compliance-checker universal-ctags"
  [soong]="golang-go golang-android-soong-dev golang-github-google-blueprint-dev golang-github-golang-protobuf-1-3-dev"
  [arm]="g++-arm-linux-gnueabihf qemu-user libgtest-dev:armhf android-liblog-dev:armhf libfuse3-dev:armhf libjsoncpp-dev:armhf"
  [arm_link]="libbenchmark-dev:armhf libclang-rt-14-dev:armhf"
  [vm]="lean qemu-system-arm"
  [liblog_headers]="jq"
  [sepolicy]="checkpolicy setools python3-setools selinux-utils m4"
)

fail() {
  echo "error${current_stage:+ in stage \"$current_stage\"}: $*" >&2
  exit 1
}

# ensure_packages SET...: installs the packages of the sets (of package_sets) that are not
# installed yet; a set with armhf packages first adds the armhf architecture. Fails when they
# cannot be installed.
ensure_packages() {
  local set missing=() lean=() pkg
  for set in "$@"; do
    [ -n "${package_sets[$set]:-}" ] || fail "no package set $set"
    local -a list
    read -ra list <<<"${package_sets[$set]}"
    [ "${list[0]}" != lean ] || list=("${list[@]:1}")
    for pkg in "${list[@]}"; do
      dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' && continue
      if [[ ${package_sets[$set]} == "lean "* ]]; then lean+=("$pkg"); else missing+=("$pkg"); fi
    done
  done
  [ ${#missing[@]} -eq 0 ] || install_packages "${missing[@]}"
  [ ${#lean[@]} -eq 0 ] || install_packages --no-install-recommends "${lean[@]}"
}

# install_packages [--no-install-recommends] PACKAGE...: installs the packages.
install_packages() {
  local -a options=()
  if [ "$1" = --no-install-recommends ]; then
    options=("$1")
    shift
  fi
  local -a missing=("$@")
  if [[ " ${missing[*]}" == *:armhf* ]] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
    echo "adding the armhf architecture"
    as_root dpkg --add-architecture armhf || fail "could not add the armhf architecture"
  fi
  echo "installing: ${missing[*]}"
  if ! { as_root apt-get -o DPkg::Lock::Timeout=600 update -q && DEBIAN_FRONTEND=noninteractive as_root apt-get -o DPkg::Lock::Timeout=600 install -y -q "${options[@]}" "${missing[@]}"; }; then
    fail "could not install ${missing[*]}"
  fi
}

# soong_go ARGS...: runs go over Debian's packaged Soong and Blueprint sources: GOPATH mode,
# offline, with its cache under build/ (from the top of the tree).
soong_go() {
  GOPATH=/usr/share/gocode GO111MODULE=off GOPROXY=off GOFLAGS= GOCACHE="$PWD/build/soong_check/gocache" go "$@"
}

# build_soong_check: builds checks/android_bp/soong_check, Soong's analysis of an Android.bp, as
# build/soong_check/soong_check.
build_soong_check() {
  soong_go build -o build/soong_check/soong_check ./checks/android_bp/soong_check || fail "could not build checks/android_bp/soong_check"
}

# copy_tree FROM TO: copies a source tree into the folder TO without its git data and build
# folders (build*/ and out/ at the top, as .gitignore has them).
copy_tree() {
  tar -C "$1" --exclude=./.git --exclude='./build*' --exclude=./out -cf - . | tar -C "$2" -xf -
}

# build_and_test DIR [CMAKE ARGS...]: configures, builds and runs the suite in DIR.
build_and_test() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "$@"
  cmake --build "$dir" -j "$(nproc)"
  ctest --test-dir "$dir" --output-on-failure -j "$(nproc)"
}
# debian_mirror: the URI of the system's Debian archive, from its apt sources.
debian_mirror() {
  local uri
  uri=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\).*/\1/p' /etc/apt/sources.list.d/debian.sources 2>/dev/null | grep -v security | head -n 1 || true)
  [ -n "$uri" ] || uri=$(awk '$1 == "deb" && $0 !~ /security/ { for (i = 2; i <= NF; i++) if ($i ~ /:\/\//) { print $i; exit } }' /etc/apt/sources.list 2>/dev/null || true)
  [ -n "$uri" ] || fail "found no Debian archive in the system's apt sources"
  echo "$uri"
}

# debian13_package NAME VERSION FOLDER FILE: prints FOLDER (under build/, from the top of the tree)
# holding Debian 13's package NAME of VERSION (an apt version pattern such as 1:34.0.5*) unpacked
# into FOLDER/root, which must then hold FILE. Downloaded once with apt-get, from the system's own
# Debian archive, without touching the system's apt setup (Debian 13's package list is read
# into build/debian13-apt); runs at once wait for each other's download.
debian13_package() {
  local name=$1 version=$2 dir=$PWD/build/$3 file=$4 apt=$PWD/build/debian13-apt
  mkdir -p "$apt"
  (
    flock -w 900 9 || fail "another run has held $apt/lock for 15 minutes"
    [ ! -e "$dir/root/$file" ] || exit 0
    echo "downloading Debian 13's $name $version into $dir" >&2
    rm -rf "$dir"
    mkdir -p "$apt/sources" "$apt/lists/partial" "$apt/cache" "$dir/deb"
    printf '%s\n' "Types: deb" "URIs: $(debian_mirror)" "Suites: trixie" "Components: main" \
      "Architectures: amd64" "Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg" >"$apt/sources/trixie.sources"
    local apt_private=(-o Dir::Etc::sourcelist=/dev/null -o "Dir::Etc::sourceparts=$apt/sources"
      -o "Dir::State::Lists=$apt/lists" -o "Dir::Cache=$apt/cache"
      -o APT::Sandbox::User=root -o APT::Architectures::=amd64)
    apt-get "${apt_private[@]}" update -q >/dev/null || fail "could not read Debian 13's package list"
    (cd "$dir/deb" && apt-get "${apt_private[@]}" download "$name=$version" >&2) ||
      fail "could not download Debian 13's $name $version"
    dpkg-deb -x "$dir"/deb/"$name"_*.deb "$dir/root"
    [ -e "$dir/root/$file" ] || fail "Debian 13's $name has no $file"
  ) 9>"$apt/lock" || exit 1
  echo "$dir"
}

# android14_liblog_dev: prints the folder (build/android14-liblog-dev) holding Debian 13's
# android-liblog-dev 1:34.0.5, Android 14's liblog, unpacked: its header is
# FOLDER/root/usr/include/android/log.h.
android14_liblog_dev() {
  debian13_package android-liblog-dev '1:34.0.5*' android14-liblog-dev usr/include/android/log.h
}


# check_broken_copies CHECK...: for each case of the array `cases` (four words each: a file of
# the tree, a text that must occur in it once, or "" for a new file; its replacement; a part of
# the message expected), breaks a copy of the tree so and expects `CHECK... COPY` to fail,
# printing that part. Fails when any case is not caught so.
check_broken_copies() {
  local work i file old new want copy content rest output failures=0
  work=$(mktemp -d)
  for ((i = 0; i < ${#cases[@]}; i += 4)); do
    file=${cases[i]} old=${cases[i + 1]} new=${cases[i + 2]} want=${cases[i + 3]}
    copy="$work/case$((i / 4))"
    mkdir "$copy"
    copy_tree . "$copy"
    if [ -z "$old" ]; then
      printf '%s' "$new" >"$copy/$file"
    else
      content=$(<"$copy/$file")$'\n'
      rest=${content#*"$old"}
      if [ "$rest" = "$content" ] || [[ "$rest" == *"$old"* ]]; then
        echo "FAIL: the text to replace does not occur once in $file: $old" >&2
        failures=$((failures + 1))
        continue
      fi
      printf '%s' "${content/"$old"/"$new"}" >"$copy/$file"
    fi
    if output=$("$@" "$copy" 2>&1); then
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
  rm -rf "$work"
  [ "$failures" -eq 0 ] || fail "$failures of $((${#cases[@]} / 4)) broken copies were not caught as expected"
}
