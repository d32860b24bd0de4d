# Sourced by the thread-start checks. limited_run MB LABEL PATTERN... -- COMMAND...: runs COMMAND under MB
# megabytes of address space. It must succeed, or fail with a text matching one of the shell patterns; a
# library's text, a signal or a hang ends the check. Sets failed=1 when the run failed in our words.
limited_run() {
  mb="$1" label="$2"
  shift 2
  patterns=""
  while [ "$1" != "--" ]; do patterns="$patterns
$1"; shift; done
  shift
  out=$( (ulimit -v $((mb * 1024)); timeout 120 "$@") 2>&1 )
  rc=$?
  case "$out" in
    *pthread_create*|*terminate*|*"std::"*|*OpenCV*) echo "a library's text ($label, $mb MB): $out"; exit 1 ;;
  esac
  [ $rc -ge 124 ] && { echo "ended by a signal or hung ($label, $mb MB): status $rc"; exit 1; }
  [ $rc -eq 0 ] && return 0
  # One pattern a line, taken as they are (no file names expanded).
  old_ifs="$IFS"
  IFS='
'
  matched=0
  set -f
  for pattern in $patterns; do
    # shellcheck disable=SC2254
    case "$out" in $pattern) matched=1 ;; esac
  done
  set +f
  IFS="$old_ifs"
  [ "$matched" = 1 ] && { failed=1; return 0; }
  echo "failed without saying why ($label, $mb MB): $out"
  exit 1
}
