# Build settings shared by scripts/test, scripts/demo and scripts/fuzz; sourced from the
# repository root. Sets `unity`, the CMake arguments of the batched build, and `linux_cxx`.

# The compiler of the Linux builds: the sanitized tests, the fuzz targets and the build users run,
# so that what the tests check is what users get. clang compiles the sanitized build in about
# half the time g++ takes (GoogleTest's templates in well under half). The Windows build is
# mingw-w64's g++.
linux_cxx=${WRENFOLD_CXX:-clang++-16}

# ccache hashes the paths below this clone relative to it and leaves the build folder out, so a
# fresh clone in another folder (as CI makes) reuses what an earlier run compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
# The build precompiles its common headers. ccache caches those builds and the files using them
# only when it may ignore what it cannot see through a precompiled header (macros defined before
# it, time macros) and the age of a header made moments before.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:+$CCACHE_SLOPPINESS,}pch_defines,time_macros,include_file_mtime,include_file_ctime
# A unity build compiles batches of files as one unit and roughly halves the cold build; set
# WRENFOLD_UNITY=OFF to compile file by file (WRENFOLD_UNITY_BATCH picks another batch size).
unity=(-DWRENFOLD_UNITY="${WRENFOLD_UNITY:-ON}")
if [ -n "${WRENFOLD_UNITY_BATCH:-}" ]; then
  unity+=(-DWRENFOLD_UNITY_BATCH="$WRENFOLD_UNITY_BATCH")
fi

# Run beside other tests (scripts/test), the build goes ahead at once and the tests wait for the
# file WRENFOLD_FOREGROUND_DONE names, which appears once the others are over.
wait_for_foreground() {
  if [ -n "${WRENFOLD_FOREGROUND_DONE:-}" ]; then
    while [ ! -e "$WRENFOLD_FOREGROUND_DONE" ]; do sleep 1; done
  fi
}

# Under wine a process starts and ends through the one wine server, and on a busy machine a git
# run of the Windows tests can stall past its time limit. Run side by side (scripts/test), the
# Windows tests and the fuzz runs, which keep every core busy, take turns: each runs holding the
# lock on the file WRENFOLD_TURN_LOCK names, whichever is ready first going first.
run_in_turn() {
  if [ -n "${WRENFOLD_TURN_LOCK:-}" ]; then
    flock "$WRENFOLD_TURN_LOCK" "$@"
  else
    "$@"
  fi
}
