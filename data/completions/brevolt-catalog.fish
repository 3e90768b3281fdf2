# fish completion for brevolt-catalog: its commands, then one line an option.
set -l commands merge prune export
complete -c brevolt-catalog -n "not __fish_seen_subcommand_from $commands" -f -a merge -d 'Take other catalogs into one'
complete -c brevolt-catalog -n "not __fish_seen_subcommand_from $commands" -f -a prune -d 'Delete the rows of files gone longer than a duration'
complete -c brevolt-catalog -n "not __fish_seen_subcommand_from $commands" -f -a export -d 'Write the files, events or runs as jsonl or csv'
complete -c brevolt-catalog -n '__fish_seen_subcommand_from prune' -l missing-for -x -a '30d 90d 365d' -d 'How long a file has been gone'
complete -c brevolt-catalog -n '__fish_seen_subcommand_from export' -s f -l format -x -a 'jsonl csv' -d 'Format'
complete -c brevolt-catalog -n '__fish_seen_subcommand_from export' -l events -d 'The history instead'
complete -c brevolt-catalog -n '__fish_seen_subcommand_from export' -l scans -d 'The runs instead'
complete -c brevolt-catalog -l version -d 'Print the version and exit'
complete -c brevolt-catalog -s h -l help -d 'Print a summary of the commands and exit'
