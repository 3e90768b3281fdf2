# bash completion for brevolt-salvage                         -*- shell-script -*-
# The option names come from brevolt-salvage --help; an option that takes an
# argument has its entry in the case below.

_brevolt_salvage()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --files-from)
            _filedir
            return
            ;;
        -d | --output-dir)
            _filedir -d
            return
            ;;
        -f | --format)
            COMPREPLY=($(compgen -W 'text jsonl' -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '$(_parse_help "$1")' -- "$cur"))
        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    _filedir
} &&
    complete -F _brevolt_salvage brevolt-salvage

# ex: filetype=sh
