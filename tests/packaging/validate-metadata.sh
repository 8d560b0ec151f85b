#!/usr/bin/env bash
# The desktop metadata as software centres and menus read it: the AppStream
# file passes appstreamcli (no network: the screenshot's address is not
# fetched), the desktop entry passes desktop-file-validate with nothing to
# say, and the metadata launches that entry.
#
#   validate-metadata.sh METAINFO.xml DESKTOP_ENTRY
set -uo pipefail
metainfo=$1 desktop=$2
failures=0

if ! appstream=$(appstreamcli validate --no-net --explain "$metainfo" 2>&1); then
  echo "$appstream"
  echo "FAIL appstreamcli validate"
  failures=$((failures + 1))
fi
# appstreamcli passes a file with warnings: they count here.
if grep -qE '^[EW]: ' <<<"$appstream"; then
  echo "$appstream"
  echo "FAIL appstreamcli has warnings"
  failures=$((failures + 1))
fi
if ! entry=$(desktop-file-validate "$desktop" 2>&1) || [[ -n $entry ]]; then
  echo "$entry"
  echo "FAIL desktop-file-validate"
  failures=$((failures + 1))
fi
launchable=$(sed -nE 's|.*<launchable type="desktop-id">([^<]+)</launchable>.*|\1|p' "$metainfo")
if [[ $launchable != "${desktop##*/}" ]]; then
  echo "FAIL the metadata launches '$launchable', not ${desktop##*/}"
  failures=$((failures + 1))
fi
((failures == 0)) && echo "metadata valid: $(tail -1 <<<"$appstream")"
((failures == 0))
