# bash completion for brevolt-catalog                         -*- shell-script -*-
# The commands and option names come from brevolt-catalog --help; an option
# that takes an argument has its entry in the case below.

_brevolt_catalog()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
        -f | --format)
            COMPREPLY=($(compgen -W 'jsonl csv' -- "$cur"))
            return
            ;;
        --missing-for)
            COMPREPLY=($(compgen -W '30d 90d 365d' -- "$cur"))
            return
            ;;
        -h | --help | --version)
            return
            ;;
    esac

    $split && return

    if ((cword == 1)); then
        COMPREPLY=($(compgen -W 'merge prune export --help --version' -- "$cur"))
        return
    fi

    if [[ $cur == -* ]]; then
        case ${words[1]} in
            prune) COMPREPLY=($(compgen -W '--missing-for --help' -- "$cur")) ;;
            export) COMPREPLY=($(compgen -W '-f --format --events --scans --help' -- "$cur")) ;;
            *) COMPREPLY=($(compgen -W '--help' -- "$cur")) ;;
        esac
        return
    fi

    _filedir
} &&
    complete -F _brevolt_catalog brevolt-catalog

# ex: filetype=sh
