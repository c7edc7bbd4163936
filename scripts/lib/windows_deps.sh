# Builds the libraries of the Windows cross build from Debian's own sources into one prefix
# ($win_deps): RE2, utf8proc and GoogleTest compiled with the mingw-w64 toolchain, nlohmann/json
# and {fmt} copied as headers ({fmt} is used header-only there). Sourced by scripts/windows from
# the repository root; a stamp naming the source versions makes a second run return at once.

win_deps=${WRENFOLD_WIN_DEPS:-$PWD/build/win-deps}
toolchain=$PWD/cmake/mingw-w64-x86_64.cmake

# The version of an installed Debian package, for the stamp.
package_version() { dpkg-query -W -f='${Version}' "$1"; }

build_windows_deps() {
  local stamp_text
  stamp_text="re2 $(apt-cache policy libre2-dev | awk '/Candidate/ {print $2}')
utf8proc $(apt-cache policy libutf8proc-dev | awk '/Candidate/ {print $2}')
googletest $(package_version googletest)
fmt $(package_version libfmt-dev)
json $(package_version nlohmann-json3-dev)
toolchain $(sha1sum "$toolchain" | cut -d' ' -f1)"
  if [ -f "$win_deps/stamp" ] && [ "$(cat "$win_deps/stamp")" = "$stamp_text" ]; then
    return 0
  fi
  echo "windows: building the target libraries into $win_deps"
  rm -rf "$win_deps"
  mkdir -p "$win_deps/src" "$win_deps/include"
  ensure_debian_sources
  (cd "$win_deps/src" && apt-get source -q re2 utf8proc >/dev/null 2>&1) ||
    { echo "windows: apt-get source re2 utf8proc failed" >&2; return 1; }
  local re2_src utf8proc_src
  re2_src=$(find "$win_deps/src" -maxdepth 1 -type d -name 're2-*' | head -n1)
  utf8proc_src=$(find "$win_deps/src" -maxdepth 1 -type d -name 'utf8proc-*' | head -n1)
  # Debian's source leaves out RE2's generated Unicode tables; they are made again, as Debian's own
  # build does, from the Unicode data the unicode-data package ships.
  (cd "$re2_src" && perl re2/make_perl_groups.pl >re2/perl_groups.cc &&
    python3 re2/make_unicode_casefold.py >re2/unicode_casefold.cc &&
    python3 re2/make_unicode_groups.py >re2/unicode_groups.cc)
  local jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-3}
  local common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release
                -DCMAKE_INSTALL_PREFIX="$win_deps" -DBUILD_SHARED_LIBS=OFF)
  cmake -S "$re2_src" -B "$win_deps/build/re2" "${common[@]}" -DRE2_BUILD_TESTING=OFF >/dev/null
  cmake --build "$win_deps/build/re2" -j "$jobs" --target install >/dev/null
  cmake -S "$utf8proc_src" -B "$win_deps/build/utf8proc" "${common[@]}" -DUTF8PROC_INSTALL=ON \
    -DUTF8PROC_ENABLE_TESTING=OFF >/dev/null
  cmake --build "$win_deps/build/utf8proc" -j "$jobs" --target install >/dev/null
  cmake -S /usr/src/googletest -B "$win_deps/build/googletest" "${common[@]}" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$win_deps/build/googletest" -j "$jobs" --target install >/dev/null
  cp -r /usr/include/nlohmann /usr/include/fmt "$win_deps/include/"
  rm -rf "$win_deps/build" "$win_deps/src"
  printf '%s' "$stamp_text" >"$win_deps/stamp"
}

# apt-get source needs deb-src entries: they are made from this machine's own Debian entries, the
# same mirrors and suites, in a list of their own.
ensure_debian_sources() {
  if apt-get source --print-uris -q utf8proc >/dev/null 2>&1; then
    return 0
  fi
  local made=0 file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] && grep -q debian-archive-keyring "$file" || continue
    sed -e 's/^Types:.*/Types: deb-src/' "$file" \
      >"/etc/apt/sources.list.d/wrenfold-src-$(basename "$file")"
    made=1
  done
  if [ -f /etc/apt/sources.list ] && grep -q '^deb ' /etc/apt/sources.list; then
    sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >/etc/apt/sources.list.d/wrenfold-src.list
    made=1
  fi
  ((made)) || { echo "windows: no Debian entry to take deb-src entries from" >&2; return 1; }
  apt-get update -q >/dev/null
}
