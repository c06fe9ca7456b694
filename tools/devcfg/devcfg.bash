# bash completion for devcfg: its commands and options, then what each command takes (files
# for dump, restore, decode and encode, slot numbers for read, write and erase).
_devcfg() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="read write erase dump restore decode encode"
  local word command=""
  for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
    case " $commands " in
    *" $word "*) command=$word; break ;;
    esac
  done
  if [ "$prev" = "-o" ]; then
    COMPREPLY=($(compgen -f -- "$cur"))
    return
  fi
  case "$cur" in
  -*)
    local options="-v -vv -q --help --version --"
    case "$command" in
    read | decode) options+=" --json" ;;
    restore) options+=" --force" ;;
    encode) options+=" -o" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
    ;;
  esac
  case "$command" in
  "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
  read | write | erase)
    # The slot right after the command; NAME and VALUEs are the user's.
    COMPREPLY=()
    [ "$prev" = "$command" ] && COMPREPLY=($(compgen -W "$(echo {0..31})" -- "$cur"))
    ;;
  *) COMPREPLY=($(compgen -f -- "$cur")) ;;
  esac
}
complete -o filenames -F _devcfg devcfg
