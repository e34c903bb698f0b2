# bash completion for flic: its commands, each command's options, and files.
_flic() {
    local current=${COMP_WORDS[COMP_CWORD]} previous=${COMP_WORDS[COMP_CWORD-1]}
    local commands="info extract create cat append insert replace delete optimize set-delay
                    stamp to-gif to-webp from-gif thumbnail demo help"
    if [ "$COMP_CWORD" -eq 1 ]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands --help --version --info -I" -- "$current")
        return
    fi
    local options="--help --quiet --max-pixels"
    case ${COMP_WORDS[1]} in
        info|--info|-I) options+=" --json --frames -o --force" ;;
        extract) options+=" -o --pages --transparent --crop --resize --salvage --force" ;;
        create|cat|from-gif)
            options+=" -o --pages --colors --dither --no-dither --crop --resize --stamp --delay
                      --exact-timing --force" ;;
        append) options+=" --pages --colors --dither --no-dither --crop" ;;
        insert|replace) options+=" --page --stamp --pages --colors --dither --no-dither --crop" ;;
        delete) options+=" --pages" ;;
        optimize) options+=" -o --pages --crop --resize --salvage --force -O3" ;;
        stamp) options+=" -o --force" ;;
        to-gif) options+=" -o --pages --crop --resize --loopcount --transparent --salvage --force -O3" ;;
        to-webp) options+=" -o --pages --crop --resize --loopcount --quality --salvage --force" ;;
        thumbnail) options+=" -s" ;;
        demo) options+=" --force" ;;
        help) mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$current"); return ;;
    esac
    case $previous in
        -o) mapfile -t COMPREPLY < <(compgen -f -- "$current"); return ;;
        --pages|--page|--colors|--delay|--crop|--resize|--loopcount|--quality|--transparent|-s|--max-pixels)
            return ;;
    esac
    if [[ $current == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$current")
    else
        mapfile -t COMPREPLY < <(compgen -f -- "$current")
    fi
}
complete -o filenames -o bashdefault -F _flic flic
