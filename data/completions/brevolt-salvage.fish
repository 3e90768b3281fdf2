# fish completion for brevolt-salvage: one line an option.
complete -c brevolt-salvage -s d -l output-dir -x -a '(__fish_complete_directories)' -d 'Write the copies under OUTDIR'
complete -c brevolt-salvage -l files-from -r -F -d 'Read further paths from FILE, one a line'
complete -c brevolt-salvage -s R -l no-recurse -d 'Do not descend into sub-folders'
complete -c brevolt-salvage -s f -l format -x -a 'text jsonl' -d 'Report format'
complete -c brevolt-salvage -s n -l dry-run -d 'Report what would be done; write nothing'
complete -c brevolt-salvage -l keep-trailing-audio -d 'Keep whole frames after the data chunk that continue the audio'
complete -c brevolt-salvage -l force -d "Replace a file that already has a copy's name"
complete -c brevolt-salvage -s q -l quiet -d 'No progress line and no summary'
complete -c brevolt-salvage -l version -d 'Print the version and exit'
complete -c brevolt-salvage -s h -l help -d 'Print a summary of the options and exit'
