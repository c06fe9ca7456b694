# bash completion for devcfg: its commands and options, then what each operand of a command
# takes (slot numbers for SLOT, and name:NAME for each name the device holds where read, write
# and erase take it; files for FILE, DESC and CONF, commands for help), wherever options stand
# among the operands. A test checks it against devcfg's own command table.

# File names, one per line of compgen, so that a space or a glob character in a name stays in
# it: bash-completion's _filedir where it is loaded, else compgen -f on the word with its
# quoting removed; compopt -o filenames lets readline quote what it inserts.
_devcfg_files() {
  compopt -o filenames 2>/dev/null
  if declare -F _filedir >/dev/null; then
    _filedir
    return
  fi
  local word=$1 plain="" i
  case $word in
  \'*) plain=${word#\'} ;;
  \"*) plain=${word#\"} ;;
  *)
    for ((i = 0; i < ${#word}; i++)); do
      [ "${word:i:1}" = "\\" ] && i=$((i + 1))
      plain+=${word:i:1}
    done
    ;;
  esac
  mapfile -t COMPREPLY < <(compgen -f -- "$plain")
}

# The names the device holds, as name:NAME words: from `PROGRAM list --json --no-empty`, the
# devcfg being completed, which only reads the device (under its shared lock, waiting 1 s at
# most for a run that changes the area), bounded in size and in time (3 s, or
# DEVCFG_COMPLETION_TIMEOUT seconds, for a slow device). Nothing, quietly, where it cannot be
# read (no node, no right to it, the area held, no timeout(1) to bound a node that does not
# answer); no name that two slots hold (read, write and erase refuse it), and none that JSON
# escapes (a quote, a backslash, a byte outside printable ASCII), which has no one way to be
# typed.
_devcfg_names() {
  local program=$1 json
  command -v timeout >/dev/null 2>&1 || return 0
  json=$(timeout -k 1 "${DEVCFG_COMPLETION_TIMEOUT:-3}" "$program" --wait 1 list --json --no-empty </dev/null 2>/dev/null | head -c 16384) || return 0
  sed -n -E 's/^  \{"slot": [0-9]+, "state": "(ok|checksum mismatch|no entry 0)", "result": -?[0-9]+, "name": "([^"\\]+)", .*/name:\2/p' <<<"$json" | sort | uniq -u
}

_devcfg() {
  # bash splits a word at each character of COMP_WORDBREAKS, ':' among them ("a:b" comes as
  # "a", ":", "b"): join such pieces back into the word the user typed.
  local -a words=()
  local cword=0 j piece
  for ((j = 0; j < ${#COMP_WORDS[@]}; j++)); do
    piece=${COMP_WORDS[j]}
    if ((j > 0)) && [[ $COMP_WORDBREAKS == *:* ]] && [[ $piece == : || ${COMP_WORDS[j - 1]} == : ]] && ((${#words[@]} > 1)); then
      words[${#words[@]} - 1]+=$piece
    else
      words+=("$piece")
    fi
    ((j == COMP_CWORD)) && cword=$((${#words[@]} - 1))
  done
  local cur=${words[cword]} prev=${words[cword - 1]}
  local commands="read write erase list dump restore apply export decode encode help"
  local device_options="-v -vv --verbose -q --quiet --wait"
  local word command="" operand=0 options_end=0 i
  # The command, and which of its operands the word being completed is (from 0).
  for ((i = 1; i < cword; i++)); do
    word=${words[i]}
    if ((!options_end)); then
      case $word in
      --) options_end=1; continue ;;
      -o | --output | --wait) i=$((i + 1)); continue ;;
      -[0-9]*) ;;
      -?*) continue ;;
      esac
    fi
    if [ -z "$command" ]; then command=$word; else operand=$((operand + 1)); fi
  done
  if { [ "$prev" = "-o" ] || [ "$prev" = "--output" ]; } && ((!options_end)); then
    _devcfg_files "$cur"
    _devcfg_after_colon "$cur"
    return
  fi
  # --wait takes a number of seconds.
  if [ "$prev" = "--wait" ] && ((!options_end)); then
    COMPREPLY=()
    return
  fi
  if ((!options_end)) && [[ $cur == -* ]]; then
    local options="-h --help --"
    case "$command" in
    "") options="$device_options -h --help --version --" ;;
    read) options+=" $device_options --json -l --long" ;;
    list) options+=" $device_options --json --no-empty -l --long" ;;
    write | erase | dump) options+=" $device_options" ;;
    restore) options+=" $device_options --force" ;;
    apply) options+=" $device_options --dry-run" ;;
    export) options+=" $device_options --json -o --output" ;;
    decode) options+=" --json --no-empty" ;;
    encode) options+=" -o --output" ;;
    esac
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  COMPREPLY=()
  case "$command" in
  "") COMPREPLY=($(compgen -W "$commands" -- "$cur")) ;;
  read | erase | write)
    # SLOT first (for write, NAME and VALUEs are the user's).
    if [ "$operand" -eq 0 ]; then
      mapfile -t COMPREPLY < <(compgen -W "$(echo {0..31})" -- "$cur"; _devcfg_names "${words[0]}" | while IFS= read -r word; do
        [[ $word == "$cur"* ]] && printf '%s\n' "$word"
      done)
    fi
    ;;
  dump | restore | apply | export | decode | encode)
    [ "$operand" -eq 0 ] && _devcfg_files "$cur"
    ;;
  help)
    [ "$operand" -eq 0 ] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
    ;;
  esac
  _devcfg_after_colon "$cur"
}

# readline replaces only what follows the last ':' of the word: each reply drops what is
# before it.
_devcfg_after_colon() {
  local before=${1%"${1##*:}"} i
  [ -n "$before" ] && [[ $COMP_WORDBREAKS == *:* ]] || return 0
  for i in "${!COMPREPLY[@]}"; do
    COMPREPLY[i]=${COMPREPLY[i]#"$before"}
  done
}
complete -o filenames -F _devcfg devcfg
