#compdef brevolt-salvage
# zsh completion for brevolt-salvage: one line an option.

_arguments -s -S \
  '(-d --output-dir)'{-d+,--output-dir=}'[write the copies under OUTDIR]:folder:_files -/' \
  '*--files-from=[read further paths from FILE, one a line (- for standard input)]:file:_files' \
  '(-R --no-recurse)'{-R,--no-recurse}'[do not descend into sub-folders]' \
  '(-f --format)'{-f+,--format=}'[report format]:format:(text jsonl)' \
  '(-n --dry-run)'{-n,--dry-run}'[report what would be done; write nothing]' \
  '--keep-trailing-audio[keep whole frames after the data chunk that continue the audio]' \
  '(--audio-format --like-siblings)--like=[take the format of headerless files from a reference recording]:reference:_files -g "*.(wav|WAV)"' \
  '(--like --like-siblings)--audio-format=[the format of headerless files]:format:(44100\:16\:2 48000\:16\:2 48000\:24\:2 48000\:32\:2\:float)' \
  '(--like --audio-format)--like-siblings[take the format of headerless files from the intact recordings beside them]' \
  '--carve=[recover every WAV recording on a disk image or device]:image:_files' \
  '--force[replace an existing file of the same name]' \
  '(-q --quiet)'{-q,--quiet}'[no progress line and no summary]' \
  '(- *)--version[print the version and exit]' \
  '(- *)'{-h,--help}'[print a summary of the options and exit]' \
  '*:path:_files'
