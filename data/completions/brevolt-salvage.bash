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
        --like)
            _filedir '@(wav|WAV)'
            return
            ;;
        --carve)
            _filedir
            return
            ;;
        --audio-format)
            COMPREPLY=($(compgen -W '44100:16:2 48000:16:2 48000:24:2 96000:24:2 48000:32:2:float 8000:8:1:mulaw 8000:8:1:alaw' -- "$cur"))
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
