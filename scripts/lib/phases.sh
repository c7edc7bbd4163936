# Timed phases of a script, sourced from the repository root by a script that keeps `set -e`:
#   phase NAME COMMAND...             runs the command in the foreground
#   background_phase NAME COMMAND...  runs it beside what follows, at a lower priority, its output
#                                     kept until wait_background_phases prints it
#   phases_report                     the EXIT trap: each phase's start, time and outcome, printed
#                                     also when a phase failed; the script's status is kept
# An interrupt ends the background phases too. scripts/fuzz and scripts/windows, run in the
# background, hold their tests until the script says the foreground allows them
# (WRENFOLD_FOREGROUND_DONE).

phases_started=$SECONDS
phases_dir=$(mktemp -d "${TMPDIR:-/tmp}/wrenfold-phases.XXXXXX")
phases_background=()
# A file that appears once the foreground phases that must not share the cores are over
# (phases_foreground_done, or the end of the script): a background phase may build beside them at
# its low priority but hold its own tests until then, so that they never run starved of the cores
# against their time limits.
export WRENFOLD_FOREGROUND_DONE=$phases_dir/foreground-done

phases_foreground_done() {
  : >"$WRENFOLD_FOREGROUND_DONE"
}

# Runs "$@" with `set -e` in force, then notes the phase's start, time and outcome; returns the
# command's status. Call it plainly, never after `if`, `||` or `&&`: there bash turns `set -e` off
# for everything the function runs, subshells included.
_phase_run() {
  local name=$1
  shift
  local start=$SECONDS status=0
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  printf '%s\t%s\t%s\t%s\n' "$((start - phases_started))" "$((SECONDS - start))" "$status" \
    "$name" >>"$phases_dir/times"
  return $status
}

phase() {
  _phase_run "$@"
}

# The command runs in a process group of its own (so an interrupt can end all it started) at a
# lower priority than the foreground phases, which then keep their pace and their time limits.
background_phase() {
  local name=$1 index=${#phases_background[@]}
  shift
  echo "== $name: runs beside the next phases; its output follows when it ends"
  _phase_run "$name" setsid -w bash -c 'echo $$ >"$0"; exec nice -n 10 "$@"' \
    "$phases_dir/group.$index" "$@" >"$phases_dir/output.$index" 2>&1 </dev/null &
  phases_background+=("$!:$name")
}

# Waits for every background phase and prints its output; fails when one of them failed.
wait_background_phases() {
  local entry index=0 status=0 pid name own
  phases_foreground_done
  for entry in "${phases_background[@]+"${phases_background[@]}"}"; do
    pid=${entry%%:*}
    name=${entry#*:}
    own=0
    wait "$pid" || own=$?
    echo "== $name: output"
    cat "$phases_dir/output.$index"
    if ((own)); then
      echo "== $name: failed (exit code $own)" >&2
      status=$own
    fi
    index=$((index + 1))
  done
  phases_background=()
  return $status
}

_phases_interrupted() {
  local group
  for group in "$phases_dir"/group.*; do
    [ -f "$group" ] && kill -TERM -- "-$(cat "$group")" 2>/dev/null || true
  done
  exit 130
}
trap _phases_interrupted INT TERM

phases_report() {
  local status=$? start seconds outcome name
  # A failure in the foreground still shows what ran beside it.
  wait_background_phases || true
  echo
  echo "== time per phase (start, duration; a phase run in the background overlaps others)"
  if [ -f "$phases_dir/times" ]; then
    while IFS=$'\t' read -r start seconds outcome name; do
      printf '  %-26s +%02d:%02d  %3d min %02d s  %s\n' "$name" $((start / 60)) $((start % 60)) \
        $((seconds / 60)) $((seconds % 60)) "$([ "$outcome" = 0 ] && echo ok || echo "FAILED ($outcome)")"
    done < <(sort -s -n -k1,1 "$phases_dir/times")
  fi
  local total=$((SECONDS - phases_started))
  printf '  %-26s         %3d min %02d s\n' "total" $((total / 60)) $((total % 60))
  rm -rf "$phases_dir"
  exit $status
}
