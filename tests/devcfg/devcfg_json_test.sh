#!/usr/bin/env bash
# decode --json through standard JSON tools (jq, Python's json with and without ensure_ascii,
# pretty-printed, compact, keys sorted) and back through encode: the same 2048 bytes, for
# names of every byte value, the states that can be built and the extreme values. And the
# mapping of a name's bytes to JSON text that the README and the man page show.
source "$(dirname "$0")/../doubles/harness.sh"

command -v jq >/dev/null || { echo "jq is missing (Debian: jq)"; exit 1; }
command -v python3 >/dev/null || { echo "python3 is missing (Debian: python3)"; exit 1; }

# A description whose names hold every byte from 0x01 to 0xFF, 14 to a slot (slots 0 to 18),
# then slots that hold what else the codec can build.
{
  printf '{"slots": [\n'
  byte=1
  for slot in $(seq 0 18); do
    name=""
    for _ in $(seq 14); do
      [ $byte -le 255 ] && name+=$(printf '\\u%04X' $byte)
      byte=$((byte + 1))
    done
    printf '{"slot": %d, "name": "%s", "values": [%d]},\n' "$slot" "$name" "$slot"
  done
  cat <<'EOF'
{"slot": 19, "name": "\"\\/\b\f\n\r\t\u007F", "values": [-2147483648, 2147483647, 0, -1, 1, 258, -2]},
{"slot": 20, "name": "", "count": 0, "values": [5]},
{"slot": 21, "state": "no entry 0", "name": "unfinished", "count": 9},
{"slot": 22, "name": "c\u00C3\u00A9", "count": 255, "values": [7]},
{"slot": 23, "name": "\u00FF\u00FE\u0080\u00C0\u0001", "values": [1, 2]},
{"slot": 31, "name": "abcdefghijklmn", "count": 3, "values": [1, -2, 258]}
]}
EOF
} >desc.json

run devcfg encode desc.json -o area.bin
expect_run "encode of the description" 0 "" ""
run_with_stdout area.json devcfg decode --json area.bin
expect "decode --json exit status" 0 "$rc"

# TOOL NAME COMMAND...: COMMAND rewrites area.json; encode of its output gives area.bin again.
through() {
  local name=$1
  shift
  if ! "$@" <area.json >"$name.json"; then
    fail "$name could not read decode --json's output"
    return
  fi
  run devcfg encode "$name.json" -o "$name.bin"
  expect_run "encode after $name" 0 "" ""
  expect_same_file "decode --json, $name, encode" area.bin "$name.bin"
}

python_json() { python3 -c "import json, sys; json.dump(json.load(sys.stdin), sys.stdout, $1)"; }

through jq jq .
through jq-compact jq -c .
through jq-ascii jq -a .
through jq-sorted jq -S .
through python-ascii python_json 'ensure_ascii=True'
through python-utf8 python_json 'ensure_ascii=False'
through python-indent python_json 'ensure_ascii=False, indent=2, sort_keys=True'

# The tools spell the names otherwise than decode does (else the round trips prove little):
# raw UTF-8 for the bytes 0x80 to 0xFF, lower-case escapes.
grep -q $'\xc3\xbf\xc3\xbe' jq.json || fail "jq did not write a name's bytes 0xFF 0xFE as UTF-8"
grep -q $'\xc3\xbf\xc3\xbe' python-utf8.json || fail "python did not write a name's bytes 0xFF 0xFE as UTF-8"
grep -q '\\u00ff\\u00fe' python-ascii.json || fail "python did not write a name's bytes 0xFF 0xFE as \\u00ff\\u00fe"
if LC_ALL=C grep -q -P '[^\x20-\x7e]' area.json; then
  fail "decode --json writes bytes outside printable ASCII"
fi

# The example of the README and the man page: the name bytes 63 61 66 E9 01.
printf '3 "caf\\xE9\\x01" 1\n' >example.desc
run devcfg encode example.desc -o example.bin
run_with_stdout example.json devcfg decode --json example.bin
expect "the example's slot in decode --json" \
  '  {"slot": 3, "state": "ok", "result": 1, "name": "caf\u00E9\u0001", "count": 1, "values": [1]},' \
  "$(grep '"slot": 3,' example.json)"
expect "the example's name through jq" '"café\u0001"' "$(jq '.slots[3].name' example.json)"
jq . example.json >example-jq.json
run devcfg encode example-jq.json -o example-jq.bin
expect_same_file "the example through jq" example.bin example-jq.bin
expect "the example's bytes" "636166e901" "$(od -An -tx1 -j 194 -N 5 example.bin | tr -d ' \n')"

finish
