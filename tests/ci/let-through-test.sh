#!/usr/bin/env bash
# .ci/run's let-through (.ci/let-through.bash, given as $1) over a tree of folders a user can't pass and a device
# stand-in it can't use, ended each way a run can end: whatever the ending, the user got through while it ran and
# every mode is back as it was afterwards, set-group-ID bit included. Needs root (it asks as the user with runuser);
# elsewhere it is skipped.
set -uo pipefail
lib="$1"
user=nobody
if [ "$(id -u)" -ne 0 ] || ! id -u "$user" >/dev/null 2>&1; then
  echo "skipped: needs root and the user $user"
  exit 77
fi
root="$(mktemp -d /tmp/morv-let-through-XXXXXX)"
trap 'rm -rf "$root"' EXIT
tree="$root/tree"
checkout="$tree/a/b/checkout"
modes() { stat -c '%a %n' "$root" "$tree" "$tree/a" "$tree/a/b" "$checkout" "$tree/fuse"; }

failures=0
# An ending: how the run ends once it let the user through, and the status it ends with.
while IFS='|' read -r name ending status; do
  rm -rf "$tree"
  mkdir -p "$checkout"
  touch "$tree/fuse"
  chmod 0700 "$tree" "$checkout"
  chmod 2750 "$tree/a"
  chmod 0711 "$tree/a/b"
  chmod 0600 "$tree/fuse"
  before="$(modes)"
  # A process group of its own, as a run started from a terminal or by a CI runner: a signal goes to all of it. A
  # job started with & ignores INT; the run's own start doesn't.
  setsid env --default-signal=INT bash -c '
    set -u
    source "$1"
    let_through_puts_back_on_exit
    let_through_folders "$2" "$3" || exit 9
    let_through_device "$2" "$4" || exit 9
    runuser -u "$2" -- test -x "$3" -a -r "$4" -a -w "$4" && touch "$5"
    eval "$6"' _ "$lib" "$user" "$checkout" "$tree/fuse" "$root/through" "$ending" >"$root/output" 2>&1 &
  run=$!
  if [[ "$ending" == *"sleep 60"* ]]; then
    for _ in $(seq 1 200); do
      [ -e "$root/through" ] && break
      sleep 0.05
    done
    sleep 0.2
    kill -s "${name##* }" -- "-$run"
  fi
  wait "$run"
  ended=$?
  after="$(modes)"
  problems=()
  [ -e "$root/through" ] || problems+=("the user was not let through")
  if [ "$status" = non-zero ]; then
    [ "$ended" -ne 0 ] || problems+=("ended with 0")
  else
    [ "$ended" = "$status" ] || problems+=("ended with $ended, not $status")
  fi
  [ "$after" = "$before" ] || problems+=("modes before: $(echo $before) | after: $(echo $after)")
  if ((${#problems[@]})); then
    failures=$((failures + 1))
    echo "FAILED: $name: ${problems[*]}"
    sed 's/^/    /' "$root/output"
  else
    echo "ok: $name"
  fi
  rm -f "$root/through"
done <<'ENDINGS'
the run ends well|exit 0|0
the run fails|exit 1|1
the script meets an error|echo "$unset_variable"|non-zero
a kill with TERM|sleep 60|143
Ctrl-C, INT|sleep 60|130
the terminal closes, HUP|sleep 60|129
ENDINGS

if ((failures)); then
  echo "let-through: $failures ending(s) failed"
  exit 1
fi
echo "let-through: every ending put the modes back"
