#compdef brevolt-salvage
# zsh completion for brevolt-salvage: one line an option.

_arguments -s -S \
  '(-d --output-dir)'{-d+,--output-dir=}'[write the copies under OUTDIR]:folder:_files -/' \
  '*--files-from=[read further paths from FILE, one a line (- for standard input)]:file:_files' \
  '(-R --no-recurse)'{-R,--no-recurse}'[do not descend into sub-folders]' \
  '(-f --format)'{-f+,--format=}'[report format]:format:(text jsonl)' \
  '(-n --dry-run)'{-n,--dry-run}'[report what would be done; write nothing]' \
  '--keep-trailing-audio[keep whole frames after the data chunk that continue the audio]' \
  '--force[replace an existing file of the same name]' \
  '(-q --quiet)'{-q,--quiet}'[no progress line and no summary]' \
  '(- *)--version[print the version and exit]' \
  '(- *)'{-h,--help}'[print a summary of the options and exit]' \
  '*:path:_files'
