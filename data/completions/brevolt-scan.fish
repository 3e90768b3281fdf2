# fish completion for brevolt-scan: one line an option.
complete -c brevolt-scan -s R -l no-recurse -d 'Do not descend into sub-folders'
complete -c brevolt-scan -l files-from -r -F -d 'Read further paths from FILE, one a line'
complete -c brevolt-scan -l all -d 'Also report the files that pass'
complete -c brevolt-scan -l deep -d 'Report every finding in each file, graded'
complete -c brevolt-scan -l strict -d 'With --deep, a nonconforming finding fails the file too'
complete -c brevolt-scan -l catalog -r -F -d "Keep each file's verdict in the SQLite database FILE"
complete -c brevolt-scan -l recheck -d 'With --catalog, open every file again'
complete -c brevolt-scan -l recheck-older-than -x -a '30d 90d 180d 365d' -d 'With --catalog, open again files last read longer ago'
complete -c brevolt-scan -l report-missing -d 'With --catalog, list the files that are gone'
complete -c brevolt-scan -l accept-missing -d 'With --report-missing, take files as gone even where most are'
complete -c brevolt-scan -l shard -x -d 'Inspect only share K of N'
complete -c brevolt-scan -s f -l format -x -a 'text jsonl csv list' -d 'Report format'
complete -c brevolt-scan -s 0 -l null -d "List the damaged files' names, each ended by a NUL byte"
complete -c brevolt-scan -s o -l output -r -F -d 'Write the report to FILE'
complete -c brevolt-scan -s j -l jobs -x -d 'Inspect up to N files at the same time (1 to 256)'
complete -c brevolt-scan -s q -l quiet -d 'No progress line and no summary'
complete -c brevolt-scan -l version -d 'Print the version and exit'
complete -c brevolt-scan -s h -l help -d 'Print a summary of the options and exit'
