#compdef brevolt-catalog
# zsh completion for brevolt-catalog: its commands, then one line an option.

local -a commands
commands=(
  'merge:take other catalogs into one'
  'prune:delete the rows of files gone longer than a duration'
  'export:write the files, events or runs as jsonl or csv'
)

_arguments -C \
  '(- *)--version[print the version and exit]' \
  '(- *)'{-h,--help}'[print a summary of the commands and exit]' \
  '1:command:->command' \
  '*::argument:->argument'

case $state in
  command) _describe 'command' commands ;;
  argument)
    case $words[1] in
      merge) _arguments '1:catalog to merge into:_files' '*:catalog to take in:_files' ;;
      prune) _arguments '--missing-for=[how long a file has been gone]:duration:(30d 90d 365d)' '1:catalog:_files' ;;
      export) _arguments '(-f --format)'{-f+,--format=}'[format]:format:(jsonl csv)' \
                '(--scans)--events[the history instead]' '(--events)--scans[the runs instead]' \
                '1:catalog:_files' ;;
    esac ;;
esac
