#!/usr/bin/env bash
# Lays out the Windows SDK's C++/WinRT projection, and the few SDK headers the system takes with
# it, for a compiler on a case-sensitive file system.
#
# The SDK's NuGet package holds its headers under lower-case names (windows.graphics.capture.h),
# while the projection's headers include one another, and the system includes them, under the
# names of their namespaces (winrt/Windows.Graphics.Capture.h); Windows finds either. This makes
# <out>/winrt with a link under each name the headers are included by, pointing into the package,
# and links each named SDK header into <out> under the name given, wherever the package has it
# (um, shared or winrt) and whatever its case there.
#
# usage: cppwinrt_view.sh <the package's Include/<version> folder> <out> <header>...
set -euo pipefail
include=$1
out=$2
shift 2

projection="$include/cppwinrt/winrt"
[ -f "$projection/base.h" ] || { echo "no C++/WinRT projection in $include" >&2; exit 1; }

rm -rf "$out"
mkdir -p "$out/winrt/impl"

# Every header under its own (lower-case) name.
for f in "$projection"/*.h; do ln -s "$f" "$out/winrt/${f##*/}"; done
for f in "$projection"/impl/*.h; do ln -s "$f" "$out/winrt/impl/${f##*/}"; done

# The names the headers use for one another; a namespace's own header is named after its
# implementation headers (winrt/impl/Windows.Graphics.Capture.2.h gives
# winrt/Windows.Graphics.Capture.h), since nothing else includes the innermost namespaces.
{
  grep -rhoE '#include "winrt/[^"]+"' "$projection" | sed -E 's/#include "winrt\/(.*)"/\1/'
  grep -rhoE '#include "winrt/impl/[^"]+\.[0-9]\.h"' "$projection" |
    sed -E 's/#include "winrt\/impl\/(.*)\.[0-9]\.h"/\1.h/'
} | sort -u | while read -r name; do
  lower=${name,,}
  [ "$name" = "$lower" ] && continue
  [ -e "$out/winrt/$lower" ] || continue
  ln -sfn "$out/winrt/$lower" "$out/winrt/$name"
done

# The SDK headers asked for, found under any case in um, shared or winrt.
for header in "$@"; do
  found=$(find "$include/um" "$include/shared" "$include/winrt" -maxdepth 1 -iname "$header" |
    head -n 1)
  [ -n "$found" ] || { echo "no $header in $include" >&2; exit 1; }
  ln -s "$found" "$out/$header"
done
