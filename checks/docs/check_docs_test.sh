#!/usr/bin/env bash
# The test of checks/docs/check-docs, on broken copies of the tree: a command block without a
# mark or with an unknown one, a block never closed, an apt line that is not its package sets
# (a package dropped from the line, a package added to a set of scripts/lib/lib.sh, a line that
# names no set), the README's example no longer examples/consumer/main.c; a runnable block that
# fails, named by its line. Then a runnable block that installs into /usr/local, runs ldconfig
# and writes /tmp passes and leaves the machine as it was.
set -euo pipefail
cd "$(dirname "$0")/../.."
source scripts/lib/lib.sh

unmarked=$'# x\n\n```sh\ntrue\n```\n'
unknown=$'# x\n\n<!-- docs: maybe -->\n```sh\ntrue\n```\n'
unclosed=$'# x\n\n<!-- docs: run -->\n```sh\ntrue\n'
cases=(
  docs/broken.md "" "$unmarked" "docs/broken.md:3: a command block without a mark"
  docs/broken.md "" "$unknown" "docs/broken.md:4: an unknown mark \"maybe\""
  docs/broken.md "" "$unclosed" "docs/broken.md:4: a block that is never closed"
  docs/building.md "cmake pkg-config googletest" "cmake googletest" "the apt-get install line is not the sets host of scripts/lib/lib.sh: it lacks pkg-config"
  scripts/lib/lib.sh "[host]=\"build-essential cmake" "[host]=\"build-essential cmake ninja-build" "it lacks ninja-build"
  docs/building.md "   # sets: arm" "" "an apt-get install line must name its package sets"
  examples/consumer/main.c "ANDROID_LOG_WARN);" "ANDROID_LOG_ERROR);" "the block is no longer the same as examples/consumer/main.c"
)
check_broken_copies checks/docs/check-docs --marks-only

# Run: the failing block is named by its line, after the blocks before it ran (and kept their
# cd and exports).
failing=$'# x\n\n<!-- docs: run -->\n```sh\nmkdir -p deep && cd deep\nexport MARK=set\n```\n\n<!-- docs: run -->\n```sh\n[ "$MARK" = set ] && [ "${PWD##*/}" = deep ] || exit 3\nfalse\n```\n'
cases=(docs/broken.md "" "$failing" "docs/broken.md:10: the block failed (exit status 1)")
check_broken_copies checks/docs/check-docs --only docs/broken.md

# What a block installs, caches or leaves in /tmp stays in its namespace.
leak=/usr/local/share/docs-check-leak-$$
cache_before=$(sha256sum /etc/ld.so.cache 2>/dev/null || true)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
copy_tree . "$work"
printf '%s\n' "# x" "" "<!-- docs: run -->" '```sh' "mkdir -p ${leak%/*} && touch $leak && ldconfig" \
  "echo area >/tmp/docs-check-area-$$" '```' >"$work/docs/sandbox.md"
checks/docs/check-docs --only docs/sandbox.md "$work" >/dev/null || fail "a block that installs into /usr/local failed"
[ ! -e "$leak" ] || { rm -f "$leak"; fail "a block's file in /usr/local is left on the machine"; }
[ ! -e "/tmp/docs-check-area-$$" ] || { rm -f "/tmp/docs-check-area-$$"; fail "a block's file in /tmp is left on the machine"; }
[ "$(sha256sum /etc/ld.so.cache 2>/dev/null || true)" = "$cache_before" ] || fail "a block's ldconfig changed the machine's /etc/ld.so.cache"
echo "ok: a block's /usr/local, ldconfig and /tmp stay in its namespace"
