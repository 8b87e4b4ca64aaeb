# fish completion for kel: commands, their options, and folders where a
# command expects a folder (every path argument of kel is one).

set -l commands build cache check compose explain dev new serve help

# Folders only: fish offers files too unless told otherwise.
function __kel_folders
    __fish_complete_directories (commandline -ct)
end

complete -c kel -f
complete -c kel -n "not __fish_seen_subcommand_from $commands" -s h -l help -d 'Show the commands and options'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -l version -d 'Print the name and the version'

complete -c kel -n "not __fish_seen_subcommand_from $commands" -a build -d 'Build every system of INPUT into TARGET'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a check -d 'Report every problem of INPUT at once'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a compose -d "Print one system's composed document"
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a explain -d 'Print where each composed value comes from'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a dev -d 'Build, watch, rebuild and serve until Ctrl-C'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a serve -d 'Serve FOLDER over HTTP on port 9090'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a cache -d 'List or prune the states that builds keep'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a new -d 'Make a new input folder from the starter pack'
complete -c kel -n "not __fish_seen_subcommand_from $commands" -a help -d 'Show the help of a command'

complete -c kel -n "__fish_seen_subcommand_from help" -a "$commands"

complete -c kel -n "__fish_seen_subcommand_from build check compose dev new serve" -a '(__kel_folders)'
# explain: the system folder, then a JSON Pointer that has nothing to offer.
complete -c kel -n "__fish_seen_subcommand_from explain; and test (count (commandline -opc)) -le 2" -a '(__kel_folders)'

complete -c kel -n "__fish_seen_subcommand_from cache; and not __fish_seen_subcommand_from list prune" -a 'list prune'
complete -c kel -n "__fish_seen_subcommand_from prune" -l older-than -x -d 'Also prune states unused for DAYS days'

complete -c kel -n "__fish_seen_subcommand_from build cache check compose explain dev new serve" -s h -l help -d 'Show the help of the command'
complete -c kel -n "__fish_seen_subcommand_from build" -l release -d 'List each system with its own version'
complete -c kel -n "__fish_seen_subcommand_from build" -l full -d 'Ignore what earlier builds remembered'
complete -c kel -n "__fish_seen_subcommand_from build" -s n -l dry-run -d 'Print what the build would write, write nothing'
complete -c kel -n "__fish_seen_subcommand_from build" -l explain -d 'Print each file the build writes, and why'
complete -c kel -n "__fish_seen_subcommand_from build dev" -s j -x -d 'Number of build threads'
complete -c kel -n "__fish_seen_subcommand_from explain" -l json -d 'Print one JSON array'
complete -c kel -n "__fish_seen_subcommand_from check" -l format -x -a 'text json github' -d 'How to write the problems'
complete -c kel -n "__fish_seen_subcommand_from check" -l strict -d 'Count warnings as errors'
complete -c kel -n "__fish_seen_subcommand_from dev serve" -l port -x -d 'TCP port to serve'
complete -c kel -n "__fish_seen_subcommand_from dev serve" -l bind -x -d 'IPv4 address to listen on'
complete -c kel -n "__fish_seen_subcommand_from dev serve" -l announce-to -x -d 'Where announcements go'
complete -c kel -n "__fish_seen_subcommand_from dev serve" -l no-announce -d 'Send no announcements'
complete -c kel -n "__fish_seen_subcommand_from dev" -l no-serve -d 'Build and watch only'
complete -c kel -n "__fish_seen_subcommand_from dev" -l verbose -d 'Also show the builder lines'
