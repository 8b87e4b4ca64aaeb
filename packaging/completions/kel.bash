# bash completion for kel: commands, their options, and folders where a
# command expects a folder (every path argument of kel is one).

_kel() {
  local cur prev words cword
  _init_completion || return

  local commands="build compose explain dev serve cache help"
  if [[ $cword -eq 1 ]]; then
    COMPREPLY=($(compgen -W "$commands --help -h --version" -- "$cur"))
    return
  fi

  local command=${words[1]}
  case $prev in
    --port | --bind | --announce-to | -j | --older-than)
      return # a number or an address: nothing to offer
      ;;
  esac

  local options
  case $command in
    build) options="--release --full -j --help" ;;
    compose) options="--help" ;;
    explain) options="--json --help" ;;
    dev) options="--port --bind --no-serve --announce-to --no-announce --verbose -j --help" ;;
    serve) options="--port --bind --announce-to --no-announce --help" ;;
    cache)
      if [[ $cword -eq 2 ]]; then
        COMPREPLY=($(compgen -W "list prune --help" -- "$cur"))
      elif [[ ${words[2]} == prune ]]; then
        COMPREPLY=($(compgen -W "--older-than" -- "$cur"))
      fi
      return
      ;;
    help)
      [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W "$commands" -- "$cur"))
      return
      ;;
    *) return ;;
  esac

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
