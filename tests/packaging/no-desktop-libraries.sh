#!/usr/bin/env bash
# The command-line programs run where no desktop is (a farm's exporter, a CI
# runner): none loads a Qt, X, OpenGL or Wayland library, directly or
# through another library.
#
#   tests/packaging/no-desktop-libraries.sh PROGRAM...
set -euo pipefail
desktop='libQt|libqt|libX|libxcb|libGL|libEGL|libOpenGL|libwayland|libxkb'
status=0
for program in "$@"; do
  libraries=$(ldd "$program") || { echo "FAIL $program: ldd failed" >&2; status=1; continue; }
  if found=$(grep -E "$desktop" <<<"$libraries"); then
    echo "FAIL $(basename "$program") loads desktop libraries:" >&2
    echo "$found" >&2
    status=1
  else
    echo "PASS $(basename "$program"): $(grep -c '=>' <<<"$libraries") shared libraries, none of a desktop"
  fi
done
exit $status
