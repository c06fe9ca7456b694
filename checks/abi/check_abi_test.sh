#!/usr/bin/env bash
# The test of checks/abi/check-abi: on copies of this tree, each with one small edit, the check
# fails with the checker's report naming what changed incompatibly, fails on an addition that
# the baseline lacks (a stale baseline) and passes code that moves the dump's type ids and lines
# but not the ABI; --update leaves the baseline as it is for such code.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
source "$tree/scripts/lib/lib.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

header=include/cfgdevparam.h
codec=src/block/devcfg_block.cpp
map=src/libcfgdevparam.map

# edit FILE PERL-EXPRESSION: changes a file of the copy; fails when the file stays the same.
edit() {
  local before
  before=$(cat "$1")
  perl -0777 -pi -e "$2" "$1"
  [ "$(cat "$1")" != "$before" ] || { echo "the edit of $1 matched nothing: $2" >&2; return 1; }
}

# One case a line: name | expected status of the check | what its output must name | edits
# (FILE:EXPRESSION, separated by ";;").
cases=(
  "a changed parameter type|1|calculate_crc8|$header:s/calculate_crc8\(const uint8_t \*buffer, int length\)/calculate_crc8(const uint8_t *buffer, long length)/;;$codec:s/calculate_crc8\(const uint8_t \*buffer, int length\)/calculate_crc8(const uint8_t *buffer, long length)/"
  "a member added to devcfg_intparams|1|devcfg_intparams|$header:s/(int values\[DEVCFG_MAX_INTPARAMS\];)/\$1\n    int flags;/"
  "an export removed|1|write_devcfg_intparam|$map:s/\n\s*write_devcfg_intparam;//"
  "a function added, the baseline left stale|1|+      'devcfg_added' => 1|$header:s/(#ifdef __cplusplus\n\}\n#endif)/DEVCFG_API int devcfg_added(void);\n\n\$1/;;$codec:s/\z/\nextern \"C\" int devcfg_added(void) { return 0; }\n/;;$map:s/(write_devcfg_intparam;)/\$1\n    devcfg_added;/"
)

# Code added before the exported functions: every type id and source line of the dump moves.
moved="$codec:s/\A/namespace {\n[[maybe_unused]] struct moved_ids { long a[3]; char b; } moved_ids_value;\n}\n\n/"
cases+=("code that moves the dump's ids and lines|0|which describes it|$moved")

for case in "${cases[@]}"; do
  IFS='|' read -r name expected names edits <<<"$case"
  copy=$work/copy
  rm -rf "$copy"
  mkdir "$copy"
  copy_tree "$tree" "$copy"
  applied=1
  while IFS= read -r change; do
    [ -n "$change" ] || continue
    (cd "$copy" && edit "${change%%:*}" "${change#*:}") || applied=0
  done < <(sed 's/;;/\n/g' <<<"$edits")
  [ "$applied" -eq 1 ] || { echo "FAIL: $name: the edit did not apply"; failures=$((failures + 1)); continue; }

  status=0
  out=$("$copy/checks/abi/check-abi" 2>&1) || status=$?
  if [ "$status" -ne "$expected" ] || ! grep -qF "$names" <<<"$out"; then
    printf 'FAIL: %s: check-abi exited %d (expected %d) or did not name "%s":\n%s\n' \
      "$name" "$status" "$expected" "$names" "$out"
    failures=$((failures + 1))
  else
    echo "ok: $name (check-abi exit status $status)"
  fi
done

# --update on such a tree leaves the baseline as it is (no churn of ids in the history).
copy=$work/copy
rm -rf "$copy"
mkdir "$copy"
copy_tree "$tree" "$copy"
(cd "$copy" && edit "${moved%%:*}" "${moved#*:}")
if ! out=$("$copy/checks/abi/check-abi" --update 2>&1) || ! cmp -s "$tree/checks/abi/libcfgdevparam.dump" "$copy/checks/abi/libcfgdevparam.dump"; then
  printf 'FAIL: check-abi --update rewrote the baseline for code that leaves the ABI as it is:\n%s\n' "$out"
  failures=$((failures + 1))
else
  echo "ok: --update leaves a baseline of the same ABI as it is"
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)"; exit 1; }
