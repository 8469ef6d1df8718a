#!/usr/bin/env bash
# Builds libsodium for the Windows build from Debian's own source package, so
# that both builds verify update signatures with the same library and the same
# patches. Usage: build-libsodium-mingw.sh <folder>; the result lands in
# <folder>/prefix (include/ and lib/libsodium.a) and is kept there: a second
# run with the library in place does nothing.
#
# The source comes through apt with a private configuration whose deb-src
# lines are derived from the machine's own apt sources, so apt checks the
# archive's signatures as usual and nothing names a mirror here.
set -euo pipefail
out=$(mkdir -p "$1" && cd "$1" && pwd)
prefix="$out/prefix"
[ -f "$prefix/lib/libsodium.a" ] && [ -f "$prefix/include/sodium.h" ] && exit 0

apt_dir="$out/apt"
rm -rf "$apt_dir" "$out/src"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" \
  "$out/src"
# One-line sources: every "deb" line again as "deb-src"; deb822 sources: every
# stanza that offers "deb" offers "deb-src" too.
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
    >"$apt_dir/sources.list"
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  sed 's/^Types:.*\bdeb\b.*$/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done

apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::Status=/var/lib/dpkg/status"
  -o "APT::Sandbox::User=$(id -un)"
  -o "Debug::NoLocking=1"
)
touch "$apt_dir/sources.list"
apt-get "${apt_options[@]}" -qq update
# The source of the very library the Linux build links.
version=$(dpkg-query -W -f='${Version}' libsodium-dev 2>/dev/null || true)
package=libsodium
[ -n "$version" ] && package="libsodium=$version"
(cd "$out/src" && apt-get "${apt_options[@]}" -qq source "$package" >/dev/null)
source_dir=$(find "$out/src" -mindepth 1 -maxdepth 1 -type d -name 'libsodium-*' | head -n 1)
[ -n "$source_dir" ] || {
  echo "the libsodium source package could not be unpacked" >&2
  exit 1
}

# Debian's upstream tarball is the project's tree without a configure script.
[ -x "$source_dir/configure" ] || (cd "$source_dir" && autoreconf -fi >/dev/null 2>&1)

build_dir="$out/build"
rm -rf "$build_dir"
mkdir -p "$build_dir"
(
  cd "$build_dir"
  "$source_dir/configure" --host=x86_64-w64-mingw32 --prefix="$prefix" \
    --disable-shared --enable-static --disable-dependency-tracking \
    CC=x86_64-w64-mingw32-gcc-posix CFLAGS="-O2" >/dev/null
  make -s -j "${MIREVO_JOBS:-6}" >/dev/null
  make -s install >/dev/null
)
rm -rf "$build_dir" "$out/src" "$apt_dir"
