#!/usr/bin/env bash
# The man page and the bash completion of devcfg against its command table, as the tool itself
# prints it (the usage and each command's help): the page renders without a warning, shows
# every command's synopsis and documents every option; the completion offers every command,
# each command's options and what each operand takes, also after an option; both are
# installed. CTest passes the source and build folders in SOURCE and BUILD.
source "$(dirname "$0")/../doubles/harness.sh"

page=$SOURCE/tools/devcfg/devcfg.8
run devcfg --help
usage=$out
# The synopsis lines of the usage ("devcfg ... CMD ..."), without "usage:" and the indent.
synopses=$(sed -n -E 's/^( *usage:)? +(devcfg .*)/\2/p' <<<"$usage")
commands=$(sed -n -E 's/^devcfg (\[-v\|-vv\|-q\] \[--wait SECONDS\] )?([a-z]+) .*/\2/p' <<<"$synopses" | uniq | tr '\n' ' ')
commands=${commands% }
[ -n "$commands" ] || fail "no command in the usage"

run env LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page"
expect_run "groff warnings of the man page" 0 "" ""
rendered=$(LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou -rLL=200n "$page")
synopsis_section=$(sed -n '/^SYNOPSIS/,/^[A-Z]/p' <<<"$rendered" | sed -E 's/^ +//')
while read -r line; do
  grep -qxF -- "$line" <<<"$synopsis_section" || fail "the man page's synopsis lacks: $line"
done <<<"$synopses"
for command in $commands; do
  grep -qE "^       $command( |$)" <<<"$rendered" || fail "the man page has no entry for $command"
done
grep -q "^EXIT STATUS" <<<"$rendered" || fail "the man page has no EXIT STATUS"
options_section=$(sed -n '/^OPTIONS/,/^[A-Z]/p' <<<"$rendered")

# complete WORD...: what the completion offers for the last WORD of "devcfg WORD...", sorted.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=(devcfg "$@"); COMP_CWORD=$#; _devcfg; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$SOURCE/tools/devcfg/devcfg.bash" "$@" | sort | tr '\n' ' ' | sed 's/ $//'
}
sorted() { tr ' ' '\n' <<<"$*" | grep -v '^$' | sort | tr '\n' ' ' | sed 's/ $//'; }
touch image.bin
slots=$(sorted {0..31})

expect "completion of the command" "$(sorted $commands)" "$(complete_words "")"
expect "completion after a global option" "$(sorted $(tr ' ' '\n' <<<"$commands" | grep '^re'))" "$(complete_words -v re)"
expect "completion of the global options" "$(sorted -v -vv --verbose -q --quiet --wait -h --help --version --)" "$(complete_words -)"
for command in $commands; do
  run devcfg help "$command"
  # The options of its help ("  -o FILE, --x   text" gives -o and --x), -vv beside -v, and --.
  options=$(sed -n '/^options:/,$p' <<<"$out" | sed -n -E 's/^  (-[^ ,]+)( [A-Z]+)?(, (-[^ ,]+))? .*/\1 \4/p')
  grep -qw -- -v <<<"$options" && options+=" -vv"
  expect "completion of the options of $command" "$(sorted $options --)" "$(complete_words "$command" -)"
  for option in $options; do
    grep -qE -- "^       ([^ ]+, )?$option([ ,]|$)" <<<"$options_section" || fail "the man page's OPTIONS lack $option ($command)"
  done
  # What its first operand takes (in its first form), with and without each of its options
  # before it; the second operand of a one-operand command takes nothing.
  words=$(grep -E "^devcfg (\[-v\|-vv\|-q\] \[--wait SECONDS\] )?$command( |$)" <<<"$synopses" | head -n 1 | sed -E 's/ ?\[-[^]]*\]//g; s/^devcfg [a-z]+ ?//')
  case ${words%% *} in
  "") want="" prefix="" ;;
  SLOT) want=$slots prefix="" ;;
  FILE | DESC | CONF) want=image.bin prefix=im ;;
  "[CMD]") want=$(sorted $(tr ' ' '\n' <<<"$commands" | grep '^re')) prefix=re ;;
  *) fail "$command: an operand the test does not know: $words" ;;
  esac
  expect "completion of the first operand of $command" "$want" "$(complete_words "$command" "$prefix")"
  for option in $options; do
    [ "$option" = -h ] || [ "$option" = --help ] && continue
    before=("$option")
    [ "$option" = -o ] && before+=(out.bin)
    [ "$option" = --wait ] && before+=(5)
    expect "completion of the first operand of $command after $option" "$want" "$(complete_words "$command" "${before[@]}" "$prefix")"
  done
  if [ "$words" = "${words%% *}" ]; then
    expect "completion after the operand of $command" "" "$(complete_words "$command" x "")"
  fi
done
expect "completion of -o's FILE" "image.bin" "$(complete_words encode -o im)"
expect "completion of --wait's SECONDS" "" "$(complete_words --wait "")"
expect "completion after a slot" "" "$(complete_words write 3 "")"
expect "completion of a negative value is no option" "" "$(complete_words write 3 x -5 "")"
expect "completion after --" "$slots" "$(complete_words read -- "")"
# File names as they are, one reply each: spaces, glob characters, a ':' (which bash splits a
# word at; readline replaces only what follows it), the word typed with quotes or backslashes.
mkdir names
touch "names/my image.bin" "names/a*b.bin" "names/a[1].bin" "names/x:y.bin"
# replies WORD...: as complete_words, one reply a line, for COMP_WORDS as given.
replies() {
  (cd names && bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _devcfg; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$SOURCE/tools/devcfg/devcfg.bash" devcfg "$@" | sort)
}
expect "completion of a name with a space" "my image.bin" "$(replies decode my)"
expect "completion of a name with a space, typed with a backslash" "my image.bin" "$(replies decode 'my\ i')"
expect "completion of a name with a space, typed in quotes" "my image.bin" "$(replies dump "'my i")"
expect "completion of names with glob characters" $'a*b.bin\na[1].bin' "$(replies restore a)"
expect "completion of a '*' is no pattern" "a*b.bin" "$(replies apply 'a*')"
expect "completion of a word with ':'" "y.bin" "$(replies encode -o x : y)"
expect "completion after a word with ':'" "" "$(replies encode x : y.bin "")"

# Where read, write and erase take a SLOT, the names the device holds, from the devcfg being
# completed (COMP_WORDS[0]; here a wrapper over the simulated node): each name one slot holds
# and JSON writes as it is; never a name two slots hold, nor one in a block without a signature
# (slot 2).
mkdir bin
names_area=$work/names.bin
printf '#!/usr/bin/env bash\n%s\nDEVCFG_SIM_AREA=%q with_sim %q "$@"\n' "$(declare -f with_sim)" "$names_area" "$DEVCFG" >bin/devcfg
chmod +x bin/devcfg
for args in "2 panel 1 2 3" "5 board_id 7" "6 'my panel' 1" "7 'q\"x' 1" "8 \$'caf\\xe9' 1" "9 twice 1" "10 twice 2"; do
  eval "bin/devcfg write $args"
done
set_byte "$names_area" $((2 * 64)) 00
fix_crc "$names_area" 2
# complete_with PROGRAM WORD...: what the completion offers for the last WORD of "PROGRAM WORD...",
# one reply a line, sorted; its stderr in completion.err.
complete_with() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _devcfg; printf "%s\n" "${COMPREPLY[@]}"' \
    complete "$SOURCE/tools/devcfg/devcfg.bash" "$@" 2>completion.err | sort
}
printf '#!/bin/sh\nexec %s %q "$@"\n' "${EMULATOR:-}" "$DEVCFG" >bin/no-node
printf '#!/bin/sh\nexec sleep 600\n' >bin/hung
printf '#!/bin/sh\nexec yes %q\n' '  {"slot": 1, "state": "ok", "result": 1, "name": "again", "count": 1, "values": [1]},' >bin/endless
chmod +x bin/no-node bin/hung bin/endless
names=$'name:board_id\nname:my panel'
before=$(folder)
# (A busy machine, or qemu-arm, may take longer than the default bound of 3 s.)
export DEVCFG_COMPLETION_TIMEOUT=120
expect "completion of the names of read" "$names" "$(complete_with bin/devcfg read na)"
expect "completion of the names of erase, after an option" "$names" "$(complete_with bin/devcfg erase -v name)"
expect "completion of a name after 'name:'" "board_id" "$(complete_with bin/devcfg read name : b)"
expect "completion of the SLOT of read" "$(tr ' ' '\n' <<<"$slots" | sort; printf '%s\n' "$names")" "$(complete_with bin/devcfg read "" | sort)"
expect "completion of the SLOT of write" "$(tr ' ' '\n' <<<"$slots" | sort; printf '%s\n' "$names")" "$(complete_with bin/devcfg write "" | sort)"
expect "completion after the SLOT of write offers no names" "" "$(complete_with bin/devcfg write name:board_id "")"
expect "completion of names: stderr" "" "$(cat completion.err)"
# Nothing, quietly, where the device cannot be read: no node, a program that never answers or
# answers without end; and the completion writes nothing (the area and the folder as they were).
unset DEVCFG_COMPLETION_TIMEOUT
for program in no-node hung endless; do
  run timeout 60 bash -c "$(declare -f complete_with); SOURCE=$(printf %q "$SOURCE"); complete_with bin/$program read n"
  expect_run "completion of names through $program" 0 "" ""
  expect "completion of names through $program: stderr" "" "$(cat completion.err)"
done
rm completion.err
expect "the folder after the completion of names" "$before" "$(folder)"

cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null
expect_same_file "installed man page" "$page" prefix/share/man/man8/devcfg.8
# In section 8 (system administration, as fw_printenv(8)), and still found by its name alone.
expect "man devcfg, from the installed tree" "$work/prefix/share/man/man8/devcfg.8" "$(man -M "$work/prefix/share/man" -w devcfg)"
expect_same_file "installed completion" "$SOURCE/tools/devcfg/devcfg.bash" prefix/share/bash-completion/completions/devcfg

finish
