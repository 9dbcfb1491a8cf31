# bash completion for logvane
_logvane() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="add events update stats databases purge find name info prop objects layout verify disk-usage vacuum report collect"
  local global="--folder --trace --read-only --help --version"

  case "$prev" in
    --folder) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --input) COMPREPLY=($(compgen -f -- "$cur") -); return ;;
    --cursor-file) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -o | --output)
      if [[ " ${words[*]} " == *" report "* ]]; then
        if [ "$prev" = --output ]; then COMPREPLY=($(compgen -f -- "$cur")); else COMPREPLY=($(compgen -W "text json html" -- "$cur")); fi
      elif [ "$command" = events ] || [[ " ${words[*]} " == *" events "* ]]; then
        COMPREPLY=($(compgen -W "hex json raw-json csv" -- "$cur"))
      else
        COMPREPLY=($(compgen -W "hex json text" -- "$cur"))
      fi
      return ;;
    --from) COMPREPLY=($(compgen -W "start end after:" -- "$cur")); return ;;
    --limit) COMPREPLY=($(compgen -W "segment-events= segment-bytes= segment-age= total-events= total-bytes= oldest-age= service-bytes=" -- "$cur")); compopt -o nospace 2>/dev/null; return ;;
    --trace) COMPREPLY=($(compgen -W "300 500 600" -- "$cur")); return ;;
  esac

  local command="" i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --folder | --trace) ((i++)) ;;
      -*) ;;
      *) command="${words[i]}"; break ;;
    esac
  done

  local options
  case "$command" in
    "") COMPREPLY=($(compgen -W "$commands $global" -- "$cur")); return ;;
    add) options="--record-size --hex --input --limit --quiet --ids" ;;
    events) options="--from -n -o --object-at -f --follow -r --reverse --since --until --show-cursor --after-cursor --cursor-file" ;;
    layout) options="set show -o" ;;
    update) options="--hex --db" ;;
    stats | databases | objects | verify) options="-o" ;;
    disk-usage) options="--files -o" ;;
    vacuum) options="all --size --age --events" ;;
    find) options="--create --flags --parent --input --quiet" ;;
    name) options="--input --db" ;;
    info) options="--db" ;;
    prop) options="get set --hex --text -o" ;;
    purge) options="all" ;;
    report) options="all --since --until --top -o --output --utc" ;;
    collect) options="--server --stream --subject --durable --limit --creds --tls-ca --insecure --once" ;;
  esac
  # find DB TYPE: the type names after the database.
  if [ "$command" = find ] && [ "${words[cword-2]}" = find ]; then
    COMPREPLY=($(compgen -W "file folder key value drive volume hive unc" -- "$cur"))
    return
  fi
  COMPREPLY=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _logvane logvane
