#!/usr/bin/env bash
# A program's manual page against its --help: every option --help names is
# an item of the page's OPTIONS, every exit status it lists is in EXIT
# STATUS, and man renders the page without a warning.
#
#   man-covers-help.sh PROGRAM PAGE.1.gz
set -euo pipefail
program=$1 page=$2
name=${program##*/}

help=$("$program" --help)
# No hyphenation or justification: an option is never cut at a line's end.
rendered=$(LC_ALL=C.UTF-8 MANWIDTH=100 man --nh --nj -P cat -l "$page")
warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)

section() { # the body of one section of the rendered page
  awk -v want="$1" '/^[A-Z]/ { inside = ($0 == want); next } inside' <<<"$rendered"
}

failures=0
fail() { echo "$name: $*" >&2; failures=$((failures + 1)); }

[[ -z $warnings ]] || fail "man warns about the page: $warnings"

# An item's head is a line at the section's indent: "--port COMn|PATH|URL",
# "--help, -h".
documented=$(section OPTIONS | grep -E '^ {7}-' | grep -oE '^ {7}-[^ ]*(, -[^ ]*)*' | grep -oE -- '--?[a-z0-9][a-z0-9-]*' || true)
while read -r option; do
  grep -qxF -- "$option" <<<"$documented" || fail "--help names $option, the page's OPTIONS do not"
done < <(grep -oE -- '--[a-z0-9][a-z0-9-]*' <<<"$help" | sort -u)

# The exit statuses --help lists after "Exit status:", one a line.
statuses=$(section 'EXIT STATUS')
while read -r status; do
  grep -qE "^ *│?$status( |│|\$)" <<<"$statuses" || fail "--help lists exit status $status, the page's EXIT STATUS does not"
done < <(sed -n '/^Exit status:/,$p' <<<"$help" | sed -nE 's/^ +([0-9]+) .*/\1/p')

[[ -n $documented ]] || fail "the page has no OPTIONS"
((failures == 0)) && echo "$name: the page covers --help ($(wc -l <<<"$documented") options)"
((failures == 0))
