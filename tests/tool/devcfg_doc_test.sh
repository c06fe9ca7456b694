#!/usr/bin/env bash
# The man page and the bash completion of devcfg: the page renders without a warning and
# documents every command of the usage, the completion offers those commands, and both are
# installed. CTest passes the source and build folders in SOURCE and BUILD.
source "$(dirname "$0")/harness.sh"

page=$SOURCE/tools/devcfg/devcfg.1
run devcfg --help
commands=$(sed -n -E 's/^( *usage:)? +devcfg (\[-v\|-vv\] )?([a-z]+) .*/\3/p' <<<"$out" | tr '\n' ' ')
expect "the commands of the usage" "read write erase dump restore decode encode " "$commands"

run env LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z "$page"
expect_run "groff warnings of the man page" 0 "" ""
rendered=$(LC_ALL=C.UTF-8 groff -man -Tascii -P-cbou "$page")
for command in $commands; do
  grep -qE "^       $command( |$)" <<<"$rendered" || fail "the man page has no entry for $command"
done
grep -q "^EXIT STATUS" <<<"$rendered" || fail "the man page has no EXIT STATUS"

# complete WORD...: what the completion offers for the last WORD of "devcfg WORD...".
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=(devcfg "$@"); COMP_CWORD=$#; _devcfg; echo "${COMPREPLY[*]}"' \
    complete "$SOURCE/tools/devcfg/devcfg.bash" "$@"
}
expect "completion of the command" "${commands% }" "$(complete_words "")"
expect "completion after an option" "read restore" "$(complete_words -v re)"
expect "completion of restore's options" "--force" "$(complete_words restore --f)"
expect "completion of a slot" "3 30 31" "$(complete_words erase 3)"
expect "completion after a slot" "" "$(complete_words write 3 "")"

cmake --install "$BUILD" --prefix "$work/prefix" >/dev/null
expect_same_file "installed man page" "$page" prefix/share/man/man1/devcfg.1
expect_same_file "installed completion" "$SOURCE/tools/devcfg/devcfg.bash" prefix/share/bash-completion/completions/devcfg

finish
