# bash completion for devcfg: its commands and options, then what each operand of a command
# takes (slot numbers for SLOT, files for FILE and DESC, commands for help), wherever options
# stand among the operands. A test checks it against devcfg's own command table.
_devcfg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="read write erase dump restore apply decode encode help"
  local device_options="-v -vv --verbose -q --quiet"
  local word command="" operand=0 options_end=0 i
  # The command, and which of its operands the word being completed is (from 0).
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    if ((!options_end)); then
      case $word in
      --) options_end=1; continue ;;
      -o) i=$((i + 1)); continue ;;
      -[0-9]*) ;;
      -?*) continue ;;
      esac
    fi
    if [ -z "$command" ]; then command=$word; else operand=$((operand + 1)); fi
  done
  if [ "$prev" = "-o" ] && ((!options_end)); then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  if ((!options_end)) && [[ $cur == -* ]]; then
    local options="-h --help --"
    case "$command" in
    "") options="$device_options -h --help --version --" ;;
    read) options+=" $device_options --json" ;;
    write | erase | dump) options+=" $device_options" ;;
    restore) options+=" $device_options --force" ;;
    apply) options+=" $device_options --dry-run" ;;
    decode) options+=" --json" ;;
    encode) options+=" -o" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=()
  case "$command" in
  "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
  read | write | erase)
    # SLOT first; NAME and VALUEs are the user's.
    [ "$operand" -eq 0 ] && COMPREPLY=($(compgen -W "$(echo {0..31})" -- "$cur"))
    ;;
  dump | restore | apply | decode | encode)
    [ "$operand" -eq 0 ] && COMPREPLY=($(compgen -f -- "$cur"))
    ;;
  help)
    [ "$operand" -eq 0 ] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    ;;
  esac
}
complete -o filenames -F _devcfg devcfg
