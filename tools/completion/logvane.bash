# bash completion for logvane
#
# Every command and option here is checked against the command line's own
# definitions (`logvane --definitions`) by tests/cli/cli_definitions_test.cpp:
# a command, an option or an output added there and missing here fails it.

# The options and the outputs (-o) of each command, as the command line
# defines them; global options go with every command.
declare -A _logvane_options=(
  [add]="--record-size --hex --input --limit -q --quiet --ids"
  [events]="--from -n --count -o --output --utc --object-at -f --follow -r --reverse --since --until --where --grep --no-pager --show-cursor --after-cursor --cursor-file"
  [update]="--hex --db"
  [stats]="-o --output --bytes"
  [purge]=""
  [databases]="-o --output --bytes"
  [find]="--input --create -q --quiet --flags --parent"
  [name]="--input --db"
  [info]="--db"
  [prop]="get set"
  ["prop get"]="--db -o --output"
  ["prop set"]="--db --hex --text"
  [objects]="-o --output"
  [layout]="set show"
  ["layout set"]=""
  ["layout show"]="-o --output"
  [verify]="-o --output"
  [disk-usage]="--files --bytes -o --output"
  [vacuum]="--size --age --events --bytes"
  [ship]="--server --stream --subject --cursor-file --creds --user --password-file --tls-ca --host --replicas --max-in-flight --insecure --once --consume --idle-ms"
  [watch]="--db --limit --backend --marks --for --queue"
  [report]="--since --until --where --top -o --format --output --utc"
  [collect]="--server --stream --subject --durable --limit --creds --tls-ca --insecure --once"
)
declare -A _logvane_outputs=(
  [events]="short short-utc hex json raw-json csv"
  [stats]="text json"
  [databases]="text json"
  [objects]="text json"
  [verify]="text json"
  [disk-usage]="text json"
  ["layout show"]="text json"
  ["prop get"]="hex text"
  [report]="text json html"
)
# What a command takes first: a database (1), a database or all (all),
# databases (many).
declare -A _logvane_takes=(
  [add]=1 [events]=1 [find]=1 [objects]=1 ["layout set"]=1 ["layout show"]=1
  [stats]=all [verify]=all [disk-usage]=all [vacuum]=all [purge]=all [report]=all [ship]=many
)

# The databases of the report folder the command line names (--folder) or
# the default one, as `databases -o json` lists them: fixed ones by number,
# dynamic ones by name.
_logvane_databases() {
  local folder=() i
  for ((i = 1; i < ${#words[@]} - 1; i++)); do
    [ "${words[i]}" = --folder ] && folder=(--folder "${words[i + 1]}")
  done
  "${words[0]}" "${folder[@]}" --read-only databases -o json 2>/dev/null |
    sed -n 's/.*"database":"\{0,1\}\([^",]*\).*/\1/p'
}

_logvane() {
  local cur prev words cword
  _init_completion 2>/dev/null || {
    cur="${COMP_WORDS[COMP_CWORD]}"
    prev="${COMP_WORDS[COMP_CWORD-1]}"
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  }
  local commands="add events update stats databases purge find name info prop objects layout verify disk-usage vacuum ship watch report collect"
  local global="--folder --trace --read-only -h --help --version"

  # The command, its subcommand (layout set, prop get) and how many
  # positional words follow it before the cursor.
  local command="" sub="" positional=0 i
  for ((i = 1; i < cword; i++)); do
    case "${words[i]}" in
      --folder | --trace | --from | -n | --count | -o | --output | --object-at | --since | --until | \
        --after-cursor | --cursor-file | --record-size | --hex | --input | --limit | --ids | --db | --flags | \
        --parent | --text | --size | --age | --events | --server | --stream | --subject | --creds | --tls-ca | \
        --host | --replicas | --max-in-flight | --idle-ms | --backend | --for | --format | --top | --where | \
        --grep | --durable) ((i++)) ;;
      -*) ;;
      *)
        if [ -z "$command" ]; then
          command="${words[i]}"
        elif [ -z "$sub" ] && { [ "$command" = layout ] || [ "$command" = prop ]; }; then
          sub="${words[i]}"
        else
          ((positional++))
        fi ;;
    esac
  done

  local key="$command${sub:+ $sub}"
  local outputs="${_logvane_outputs[$key]}"

  case "$prev" in
    --folder) COMPREPLY=($(compgen -d -- "$cur")); return ;;
    --input) COMPREPLY=($(compgen -f -- "$cur") -); return ;;
    --cursor-file | --ids | --creds | --tls-ca) COMPREPLY=($(compgen -f -- "$cur")); return ;;
    -o | --output | --format)
      # report writes to a file with --output; its -o is --format.
      if [ "$prev" = --output ] && [ "$command" = report ]; then
        COMPREPLY=($(compgen -f -- "$cur"))
      else
        COMPREPLY=($(compgen -W "$outputs" -- "$cur"))
      fi
      return ;;
    --from) COMPREPLY=($(compgen -W "start end after:" -- "$cur")); return ;;
    -n | --count) COMPREPLY=($(compgen -W "10 100 all" -- "$cur")); return ;;
    --since | --until) COMPREPLY=($(compgen -W "now today yesterday -1h -30m -2d" -- "$cur")); return ;;
    --db) COMPREPLY=($(compgen -W "$(_logvane_databases)" -- "$cur")); return ;;
    --backend) COMPREPLY=($(compgen -W "fanotify inotify" -- "$cur")); return ;;
    --marks) COMPREPLY=($(compgen -W "filesystem folders" -- "$cur")); return ;;
    --limit) COMPREPLY=($(compgen -W "segment-events= segment-bytes= segment-age= total-events= total-bytes= oldest-age= service-bytes=" -- "$cur")); compopt -o nospace 2>/dev/null; return ;;
    --trace) COMPREPLY=($(compgen -W "300 500 600" -- "$cur")); return ;;
  esac

  if [ -z "$command" ]; then
    COMPREPLY=($(compgen -W "$commands $global" -- "$cur"))
    return
  fi
  # layout and prop take a subcommand first.
  if { [ "$command" = layout ] || [ "$command" = prop ]; } && [ -z "$sub" ]; then
    COMPREPLY=($(compgen -W "${_logvane_options[$command]}" -- "$cur"))
    return
  fi
  local options="${_logvane_options[$key]}" databases="${_logvane_takes[$key]}"
  # watch takes folders.
  [ "$command" = watch ] && [[ "$cur" != -* ]] && COMPREPLY=($(compgen -d -- "$cur"))
  # find DB TYPE: the type names after the database.
  if [ "$command" = find ] && [ "$positional" = 1 ]; then
    COMPREPLY=($(compgen -W "file folder key value drive volume hive unc" -- "$cur"))
    return
  fi
  # The database a command takes first (ship: every one), by name.
  if [[ "$cur" != -* ]] && { [ "$databases" = many ] || { [ -n "$databases" ] && [ "$positional" = 0 ]; }; }; then
    local names
    names="$(_logvane_databases)"
    [ "$databases" = all ] && names="$names all"
    COMPREPLY=($(compgen -W "$names" -- "$cur"))
    return
  fi
  COMPREPLY+=($(compgen -W "$options $global" -- "$cur"))
}
complete -F _logvane logvane
