#compdef brevolt-scan
# zsh completion for brevolt-scan: one line an option.

_arguments -s -S \
  '(-R --no-recurse)'{-R,--no-recurse}'[do not descend into sub-folders]' \
  '*--files-from=[read further paths from FILE, one a line (- for standard input)]:file:_files' \
  '--all[also report the files that pass]' \
  '--deep[report every finding in each file, graded]' \
  '--audio[read the audio through: checksum, MD5, damage inside the samples]' \
  '--labels=[with --audio, write Audacity label files into DIR]:folder:_files -/' \
  '--strict[with --deep, a nonconforming finding fails the file too]' \
  '--catalog=[keep each file'"'"'s verdict in the SQLite database FILE]:file:_files' \
  '--recheck[with --catalog, open every file again]' \
  '--recheck-older-than[with --catalog, open again files last read longer ago]:duration:(30d 90d 180d 365d)' \
  '--report-missing[with --catalog, list the files that are gone]' \
  '--accept-missing[with --report-missing, take files as gone even where most are]' \
  '--shard=[inspect only share K of N]:share (K/N)' \
  '(-f --format -0 --null)'{-f+,--format=}'[report format]:format:(text jsonl csv list)' \
  '(-0 --null -f --format)'{-0,--null}"[list the damaged files' names, each ended by a NUL byte]" \
  '(-o --output)'{-o+,--output=}'[write the report to FILE]:file:_files' \
  '(-j --jobs)'{-j+,--jobs=}'[inspect up to N files at the same time]:number of files (1 to 256)' \
  '(-q --quiet)'{-q,--quiet}'[no progress line and no summary]' \
  '(- *)--version[print the version and exit]' \
  '(- *)'{-h,--help}'[print a summary of the options and exit]' \
  '*:path:_files'
