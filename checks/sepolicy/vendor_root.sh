# Sourced by the tests of device/'s scripts. vendor_root NAME: sets root to a new folder (removed
# on exit) that stands for the device's /: vendor/bin holds device/NAME.sh as NAME with its
# /vendor paths moved into root, beside vendor/etc/devcfg and data; the test adds its stand-ins.
vendor_root() {
  root=$(mktemp -d)
  trap 'rm -rf "$root"' EXIT
  mkdir -p "$root/vendor/bin" "$root/vendor/etc/devcfg" "$root/data"
  sed "s|/vendor/|$root/vendor/|g" "device/$1.sh" >"$root/vendor/bin/$1"
}
