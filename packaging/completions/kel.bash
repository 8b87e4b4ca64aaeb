# bash completion for kel: commands, their options, and folders where a
# command expects a folder (every path argument of kel is one).

_kel() {
  local cur prev words cword
  _init_completion || return

  local commands="build cache check compose explain dev new serve help"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help -h --version" -- "$cur"))
    return
  fi

  local command=${words[1]}
  case $prev in
    --port | --bind | --announce-to | -j | --older-than)
      return # a number or an address: nothing to offer
      ;;
    --format)
      COMPREPLY=($(compgen -W "text json github" -- "$cur"))
      return
      ;;
  esac

  local options
  case $command in
    build) options="--release --full --dry-run -n --explain -j --help -h" ;;
    check) options="--format --strict --help -h" ;;
    compose) options="--help -h" ;;
    explain) options="--json --help -h" ;;
    dev) options="--port --bind --no-serve --announce-to --no-announce --verbose -j --help -h" ;;
    new) options="--help -h" ;;
    serve) options="--port --bind --announce-to --no-announce --help -h" ;;
    cache)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "list prune --help -h" -- "$cur"))
      elif [[ ${words[2]} == prune ]]; then
        COMPREPLY=($(compgen -W "--older-than --help -h" -- "$cur"))
      fi
      return
      ;;
    help)
      [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;
  esac

  # After "--" every word is a folder.
  local i
  for ((i = 2; i < cword; i++)); do
    [[ ${words[i]} == -- ]] && { _filedir -d; return; }
  done

  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
    return
  fi
  # explain's second argument is a JSON Pointer, not a folder.
  if [[ $command == explain ]]; then
    local i paths=0
    for ((i = 2; i < cword; i++)); do
      [[ ${words[i]} != -* ]] && ((paths++))
    done
    [[ $paths -ge 1 ]] && return
  fi
  _filedir -d
}
complete -F _kel kel
