#!/usr/bin/env bash
# encode's two description parsers: what they accept, and for bad input the line and column
# (and in JSON the key) and nothing written.
source "$(dirname "$0")/../doubles/harness.sh"

# not_encoded TEXT ERROR: a description TEXT is refused with "devcfg: desc: ERROR" (exit 2),
# and neither out.bin nor any other file is written.
not_encoded() {
  printf '%s' "$1" >desc
  refused 2 "devcfg: desc: $2" encode desc -o out.bin
}

# encoded TEXT ROWS: TEXT encodes, and decode shows ROWS for its non-empty slots.
encoded() {
  printf '%s' "$1" >desc
  run devcfg encode desc -o out.bin
  expect_run "encode of '$1'" 0 "" ""
  run devcfg decode out.bin
  expect "slots of '$1'" "$2" "$(grep -v '  empty$' <<<"$out" | tail -n +2)"
}

# The line format.
# No description at all (the output of a command that failed before it printed, as
# decode --json of a missing file): refused, by encode from a file and from a pipe, and by
# apply, never an image of empty slots (an explicit {"slots": []} is one, below).
not_encoded '' 'empty, not a description (an area of empty slots is {"slots": []})'
not_encoded $' \t\r\n\v\f\n' 'nothing but white space, not a description (an area of empty slots is {"slots": []})'
# Comments alone say nothing either, as a header whose lines were lost.
for text in $'# header\n' $'# header\n\n  # more\n\t\n' '#'; do
  not_encoded "$text" 'nothing but comments and white space, not a description (an area of empty slots is {"slots": []})'
done
printf '# header\n' >comments.desc
refused 2 'devcfg: comments.desc: nothing but comments and white space, not a description (an area of empty slots is {"slots": []})' apply comments.desc
run bash -c "$(declare -f with_sim devcfg); devcfg decode --json missing.bin | devcfg encode -o factory.bin -"
expect_run "decode of a missing file through encode" 2 "" "devcfg: missing.bin: No such file or directory
devcfg: standard input: empty, not a description (an area of empty slots is {\"slots\": []})"
[ ! -e factory.bin ] || fail "encode of an empty pipe wrote factory.bin"
: >empty.desc
refused 2 'devcfg: empty.desc: empty, not a description (an area of empty slots is {"slots": []})' apply empty.desc
encoded $'# comment\n\n3 abc 1 -2 258\n  7\t"a \\"b\\" \\\\ \\x01"  5 # after\n31 n -2147483648' \
  '   3  ok                 "abc"                   3  1 -2 258
   7  ok                 "a \"b\" \\ \x01"       1  5
  31  ok                 "n"                     1  -2147483648'
# \xHH takes every hexadecimal digit, in either case.
encoded '8 "\xab\xcd\xef\xAB\xCD\xEF\x01\x23\x45\x67\x89" 1' \
  '   8  ok                 "\xAB\xCD\xEF\xAB\xCD\xEF\x01#Eg\x89"      1  1'
not_encoded $'3 abc 1\n32 x 1' "line 2, column 1: slot must be an integer from 0 to 31, not '32'"
not_encoded $'\n  3 abc' "line 2, column 8: a slot needs at least one VALUE (a slot no line names is empty)"
not_encoded '3' "line 1, column 2: expected SLOT NAME VALUE..."
not_encoded '3 abc 1 2 3 4 5 6 7 8' "line 1, column 21: at most 7 values fit in a slot, not 8"
not_encoded '3 abcdefghijklmno 1' "line 1, column 3: name 'abcdefghijklmno' is 15 bytes, at most 14 fit"
not_encoded '3 "a\x00" 1' "line 1, column 3: a name cannot hold a zero byte (the name field ends at the first one)"
not_encoded '3 abc 1 1e3' "line 1, column 9: value '1e3' is not a signed 32-bit integer"
not_encoded '3 abc 2147483648' "line 1, column 7: value '2147483648' is not a signed 32-bit integer"
not_encoded '3 "abc 1' "line 1, column 3: the quoted text has no closing '\"'"
not_encoded '3 "a\q" 1' "line 1, column 5: unknown escape (use \\\", \\\\ or \\xHH)"
not_encoded '3 "a"b 1' "line 1, column 6: a space must follow the quoted text"
not_encoded '3 a"b 1' "line 1, column 4: a '\"' inside a word (quote the whole name)"
not_encoded $'3 abc 1\n# x\n3 def 2' "line 3, column 1: slot 3 is described twice (first on line 1)"

# JSON: defaults, the states that can be built, bytes as \u00XX.
encoded '{"slots": [{"slot": 2, "name": "x\u00e9\u0001", "values": [7, -7]}, {"slot": 4, "state": "no entry 0", "name": "n", "count": 9},
  {"slot": 5, "state": "empty", "result": -1}, {"slot": 6, "state": "ok", "result": 1, "count": 255, "values": [0]}]}' \
  '   2  ok                 "x\xE9\x01"             2  7 -7
   4  no entry 0         "n"                     9
   6  ok                 ""                    255  0'
encoded '{"slots": []}' ""
# One byte per character, however the character is written: raw UTF-8 or \u escapes.
for spelling in 'caf\u00e9' 'café' 'caf\u00E9'; do
  encoded "{\"slots\": [{\"slot\": 9, \"name\": \"$spelling\", \"values\": [1]}]}" \
    '   9  ok                 "caf\xE9"               1  1'
done
not_encoded '{"slots": [{"slot": 32}]}' "line 1, column 21: slots[0].slot: 32 is not a slot from 0 to 31"
not_encoded '{"slots": [{"slot": 1, "values": [1]}, {"name": "x"}]}' 'line 1, column 40: slots[1]: the key "slot" is missing'
not_encoded '{}' 'line 1, column 1: the key "slots" is missing'
not_encoded '{"slots": [], "slot": 3}' "line 1, column 23: unknown key slot"
not_encoded '{"slots": [{"slot": 1, "values": [1], "colour": 3}]}' "line 1, column 49: unknown key slots[0].colour"
# Of two keys that are unknown, or two values that are wrong, the first in the text is named
# (jsoncpp keeps an object's keys sorted).
not_encoded '{"slots": [{"slot": 1, "zeta": 1, "alpha": 2, "values": [1]}]}' "line 1, column 32: unknown key slots[0].zeta"
not_encoded '{"slots": [{"slot": 1, "values": "x", "count": 300}]}' "line 1, column 34: slots[0].values: expected an array, not a string"
not_encoded '{"slots": [{"slot": 1, "slot": 2}]}' "line 1, column 24: Duplicate key: 'slot'"
not_encoded $'{"slots": [\n  {"slot": 1, "values": [1, 2147483648]}]}' "line 2, column 29: slots[0].values[1]: 2147483648 is not a signed 32-bit integer"
# A line end as the very first byte: the error is on line 2.
not_encoded $'\n{"slots": [{"slot": 32}]}' "line 2, column 21: slots[0].slot: 32 is not a slot from 0 to 31"
# Lines as an editor counts them: a CR LF ends one line, and so does a CR alone (before the
# parser, in the scan, and after it).
not_encoded $'{\r\n"slots": [\r\n{"slot": 1, "values": [01]}]}' "line 3, column 24: a number with a leading zero is not JSON"
not_encoded $'{\r"slots": [\r{"slot": 32, "values": [1]}]}' "line 3, column 10: slots[0].slot: 32 is not a slot from 0 to 31"
not_encoded '{"slots": [{"slot": 1, "values": [1, 2, 3, 4, 5, 6, 7, 8]}]}' "line 1, column 56: slots[0].values: at most 7 values fit in a slot, not 8"
not_encoded '{"slots": [{"slot": 1, "values": [1.5]}]}' "line 1, column 35: slots[0].values[0]: expected a signed 32-bit integer, not a number with a fraction or an exponent"
not_encoded '{"slots": [{"slot": 1, "values": [1e3]}]}' "line 1, column 35: slots[0].values[0]: expected a signed 32-bit integer, not a number with a fraction or an exponent"
# A valid JSON number that is no integer, whatever jsoncpp makes of its exponent's sign.
not_encoded '{"slots": [{"slot": 1, "values": [1e+2]}]}' "line 1, column 35: slots[0].values[0]: expected a signed 32-bit integer, not a number with a fraction or an exponent"
not_encoded '{"slots": [{"slot": 1, "values": [99999999999999999999]}]}' "line 1, column 35: slots[0].values[0]: 99999999999999999999 is not a signed 32-bit integer"
not_encoded '{"slots": [{"slot": 1, "values": ["1"]}]}' "line 1, column 35: slots[0].values[0]: expected a signed 32-bit integer, not a string"
not_encoded '{"slots": {"slot": 1}}' "line 1, column 11: slots: expected an array, not an object"
not_encoded '{"slots": [{"slot": 1, "count": 256, "values": [1]}]}' "line 1, column 33: slots[0].count: 256 is not a count byte (0 to 255)"
not_encoded '{"slots": [{"slot": 1, "name": "abcdefghijklmno", "values": [1]}]}' "line 1, column 32: slots[0].name: name 'abcdefghijklmno' is 15 bytes, at most 14 fit"
# A name's characters are its bytes, U+0000 to U+00FF; JSON text is UTF-8.
not_encoded '{"slots": [{"slot": 1, "name": "\u0100", "values": [1]}]}' "line 1, column 32: slots[0].name: the character U+0100 stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"
not_encoded '{"slots": [{"slot": 1, "name": "a€", "values": [1]}]}' "line 1, column 32: slots[0].name: the character U+20AC stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"
not_encoded $'{"slots": [{"slot": 1, "name": "ab\xe9", "values": [1]}]}' "line 1, column 32: slots[0].name: the text is not UTF-8 at its byte 3 (0xE9); JSON text is UTF-8, and a name's byte 0xHH is written \\u00HH"
not_encoded '{"slots": [{"slot": 1, "name": "\udc80", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "a\u0000", "values": [1]}]}' "line 1, column 32: slots[0].name: a name cannot hold a zero byte (the name field ends at the first one)"
not_encoded '{"slots": [{"slot": 1, "name": "a' "line 1, column 32: Syntax error: value, object or array expected."
not_encoded '{"slots": [{"slot": 1, "name": "a\' "line 1, column 32: Syntax error: value, object or array expected."
not_encoded '{"slots": [{"slot": 1}]}' 'line 1, column 12: slots[0]: the block built is "no entry 0", not "ok" (give at least one value, or the state "empty")'
not_encoded '{"slots": [{"slot": 1, "state": "bad header"}]}' 'line 1, column 33: slots[0]: the block built is "no entry 0", not "bad header"'
not_encoded '{"slots": [{"slot": 1, "state": "broken"}]}' 'line 1, column 33: slots[0].state: "broken" is not a state (ok, empty, checksum mismatch, bad header, no entry 0)'
not_encoded '{"slots": [{"slot": 1, "state": "empty", "name": "x"}]}' "line 1, column 33: slots[0]: an empty slot has no name, count or values"
not_encoded '{"slots": [{"slot": 1, "result": 2, "values": [5]}]}' "line 1, column 12: slots[0]: a slot read of the block built returns 1, not 2"
not_encoded '{"slots": [{"slot": 1, "values": [1]}, {"slot": 1, "values": [2]}]}' "line 1, column 40: slots[1]: slot 1 is described twice (first on line 1)"
not_encoded '{"slots": [{"slot": 1 "values": [1]}]}' "line 1, column 23: Missing ',' or '}' in object declaration"
not_encoded $'{"slots": [\r\n{"slot": 1,}]}' "line 2, column 12: Missing '}' or object member name"
not_encoded '{"slots": [] } x' "line 1, column 16: 'x' is not JSON here"
not_encoded '{"slots": [] } {}' "line 1, column 16: Extra non-whitespace after JSON value."
not_encoded '{"slots": [{"slot": 1, "name": true}]}' "line 1, column 32: slots[0].name: expected a string, not a boolean"
# A long field is cut in the message.
long_key=$(printf 'k%.0s' {1..3000})
not_encoded "{\"slots\": [], \"$long_key\": 1}" "line 1, column 3019: unknown key ${long_key:0:40}... (3000 bytes)"
not_encoded "{\"slots\": [{\"slot\": 1, \"$long_key\": 1, \"$long_key\": 2}]}" \
  "line 1, column 3031: Duplicate key: '${long_key:0:44} ... ${long_key:0:29}'"
# Deeper than a description ever is: refused before the parser recurses into it.
not_encoded "{\"slots\": [$(printf '[%.0s' {1..5000})" 'line 1, column 14: nested deeper than a description is ({"slots": [{"values": [...]}]})'
not_encoded '{"slots": [{"slot": 1, "name": "[[[[[[", "values": [1]}]} [' "line 1, column 59: Extra non-whitespace after JSON value."
# A quote inside a comment starts no string: the comment itself is refused, before the depth.
not_encoded "{\"slots\": [{\"slot\": 1, \"values\": [1]} /* \" */ , $(printf '[%.0s' {1..2000})]}" "line 1, column 39: a comment is not JSON"
# Standard JSON only (RFC 8259): what jsoncpp's strict settings alone still let through.
not_encoded $'{"slots": [{"slot": 1, "values": [1]} // x\n]}' "line 1, column 39: a comment is not JSON"
not_encoded '{"slots": [{"slot": 1, /* x */ "values": [1]}]}' "line 1, column 24: a comment is not JSON"
not_encoded '{"slots": [{"slot": 1, "values": [1] /**/}]}' "line 1, column 38: a comment is not JSON"
not_encoded '{"slots": [{"slot": 03, "values": [1]}]}' "line 1, column 21: a number with a leading zero is not JSON"
not_encoded '{"slots": [{"slot": -01, "values": [1]}]}' "line 1, column 21: a number with a leading zero is not JSON"
not_encoded '{"slots": [{"slot": +3, "values": [1]}]}' "line 1, column 21: a '+' before a number is not JSON"
not_encoded '{"slots": [{"slot": 3, "values": [1.]}]}' "line 1, column 35: a '.' in a number must be followed by a digit"
not_encoded '{"slots": [{"slot": 3, "values": [1e]}]}' "line 1, column 35: an exponent must have a digit"
not_encoded '{"slots": [{"slot": 3, "values": [1-2]}]}' "line 1, column 35: not a JSON number"
not_encoded '{"slots": [{"slot": 3, "values": [NaN]}]}' "line 1, column 35: 'N' is not JSON here"
# A literal run into a letter is refused where it starts.
not_encoded '{"slots": [{"slot": 1, "name": truex}]}' "line 1, column 32: 't' is not JSON here"
not_encoded "{'slots': []}" "line 1, column 2: a string is written in double quotes"
not_encoded $'{"slots": [{"slot": 1, "name": "a\tb", "values": [1]}]}' "line 1, column 34: the control character 0x09 is written \\u0009 inside a string"
not_encoded $'{"slots": [{"slot": 1, "name": "a\nb", "values": [1]}]}' "line 1, column 34: the control character 0x0A is written \\u000A inside a string"
not_encoded $'\xef\xbb\xbf{"slots": []}' "line 1, column 1: a byte order mark (EF BB BF) is not JSON: save the description as UTF-8 without one"
not_encoded '[{"slot": 1, "values": [1]}]' 'line 1, column 1: the description: expected an object {"slots": [...]}, not an array'
printf '{"slots": []}\0{"slots": [{"slot": 1, "values": [1]}]}' >desc
refused 2 "devcfg: desc: line 1, column 14: the byte 0x00 is not JSON here" encode desc -o out.bin
# Surrogates: a pair is one character, a half alone is none.
not_encoded '{"slots": [{"slot": 1, "name": "\ud800\ud800", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "\ud800", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "\udbff", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "\udfff", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "\ud800\ue000", "values": [1]}]}' "line 1, column 33: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
# The low half alone, at its own column; a pair of halves (U+103FF) is a character, and the
# first escape past the surrogates is none of them: both stand for no byte.
not_encoded '{"slots": [{"slot": 1, "name": "a\uDC00", "values": [1]}]}' "line 1, column 34: a lone surrogate (\\uD800 to \\uDFFF) stands for no character"
not_encoded '{"slots": [{"slot": 1, "name": "\uD800\uDFFF", "values": [1]}]}' "line 1, column 32: slots[0].name: the character U+103FF stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"
not_encoded '{"slots": [{"slot": 1, "name": "\uE000", "values": [1]}]}' "line 1, column 32: slots[0].name: the character U+E000 stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"
not_encoded '{"slots": [{"slot": 1, "name": "\ud83d\ude00", "values": [1]}]}' "line 1, column 32: slots[0].name: the character U+1F600 stands for no byte: each character of a name is one byte, U+0000 to U+00FF (\\u00E9 is the byte 0xE9)"
not_encoded "{\"slots\": [{\"slot\": 1, \"values\": [$(printf '9%.0s' {1..65000})]}]}" "line 1, column 35: a number of 65000 characters: no number of a description has more than 32"

# Bounded input: a description is at most 64 KiB; nothing is written over an existing file.
head -c 65537 /dev/zero | tr '\0' '#' >big
refused 2 "devcfg: big: more than 65536 bytes, a description is at most 64 KiB" encode big -o out.bin
echo old >out.bin
printf '3 abc' >desc
refused 2 "devcfg: desc: line 1, column 6: a slot needs at least one VALUE (a slot no line names is empty)" encode desc -o out.bin
expect "out.bin after a refused encode" old "$(cat out.bin)"

# -o FILE, --output FILE and --output=FILE name the same output.
printf '3 abc 1\n' >desc
devcfg encode desc -o want.bin
for spelling in "--output out.bin" "--output=out.bin"; do
  rm -f out.bin
  succeeds "" encode $spelling desc
  expect_same_file "encode $spelling" want.bin out.bin
done
refused 2 "devcfg: --output needs a FILE, not an empty name" encode --output= desc
refused 2 "devcfg: --output needs a FILE" encode desc --output

finish
