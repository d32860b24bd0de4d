# Sourced by .ci/run (as root): lets a user who is not root through to the checkout and to a device, and puts every
# mode it changed back as the run ends, whatever its outcome (a failure, an error, Ctrl-C, a kill with TERM or HUP).
#   let_through_puts_back_on_exit [THEN]
#                                   arms that, once, before anything is changed; THEN (a command) runs after it
#   let_through_folders USER DIR    gives others o+x on DIR and each folder above it that USER can't pass
#   let_through_device USER PATH    makes PATH readable and writable by all when USER can't use it
#   let_through_end                 puts back what was changed so far and runs THEN (the exit does it by itself)
# Each change is said on standard output as it is made and as it is put back.

# "MODE PATH" for each path changed, in the order of the changes.
let_through_changed=()

let_through_change() {
  local mode_wanted="$1" path="$2" before
  before="$(stat -c %a "$path")" || return 1
  let_through_changed+=("$before $path")
  chmod "$mode_wanted" "$path"
}

let_through_folders() {
  local user="$1" dir="$2"
  local closed=()
  while [ "$dir" != / ]; do
    runuser -u "$user" -- test -x "$dir" || closed=("$dir" "${closed[@]}")
    dir="$(dirname "$dir")"
  done
  for dir in "${closed[@]}"; do
    echo ".ci/run: letting $user through $dir (o+x) for this run"
    let_through_change o+x "$dir" || return 1
  done
}

let_through_device() {
  local user="$1" path="$2"
  runuser -u "$user" -- test -r "$path" -a -w "$path" && return 0
  echo ".ci/run: $path made usable by all for this run, as on a desktop"
  let_through_change 0666 "$path"
}

let_through_put_back() {
  local failed=0 i mode path
  # Newest first, so that a path changed twice ends as it was before the first change.
  for ((i = ${#let_through_changed[@]} - 1; i >= 0; i--)); do
    mode="${let_through_changed[i]%% *}"
    path="${let_through_changed[i]#* }"
    # Two leading zeros make chmod set a folder's set-user-ID and set-group-ID bits as recorded, not keep them.
    if chmod "00$mode" "$path"; then
      echo ".ci/run: $path is back to mode $mode"
    else
      echo ".ci/run: could not put $path back to mode $mode" >&2
      failed=1
    fi
  done
  let_through_changed=()
  return "$failed"
}

let_through_then=""
# Puts back what was changed, then runs THEN once; false when something could not be put back.
let_through_end() {
  local status=0 then="$let_through_then"
  let_through_then=""
  let_through_put_back || status=1
  [ -z "$then" ] || $then
  return "$status"
}

let_through_on_exit() {
  local status=$?
  let_through_end || status=1
  exit "$status"
}

let_through_puts_back_on_exit() {
  let_through_then="${1:-}"
  # Bash runs no EXIT trap when a signal ends it: each one is made an exit with the status its signal gives.
  trap 'exit 130' INT
  trap 'exit 143' TERM
  trap 'exit 129' HUP
  trap let_through_on_exit EXIT
}
