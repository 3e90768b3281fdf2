# bash completion for brevolt-scan                         -*- shell-script -*-
# The option names come from brevolt-scan --help; an option that takes an
# argument has its entry in the case below.

_brevolt_scan()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        --files-from | -o | --output | --catalog)
            _filedir
            return
            ;;
        --labels)
            _filedir -d
            return
            ;;
        -f | --format)
            COMPREPLY=($(compgen -W 'text jsonl csv list' -- "$cur"))
            return
            ;;
        -j | --jobs)
            COMPREPLY=($(compgen -W '1 2 4 8 16 32 64 128 256' -- "$cur"))
            return
            ;;
        --recheck-older-than)
            COMPREPLY=($(compgen -W '30d 90d 180d 365d' -- "$cur"))
            return
            ;;
        --shard | -h | --help | --version)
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
    complete -F _brevolt_scan brevolt-scan

# ex: filetype=sh
