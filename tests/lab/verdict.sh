#!/bin/sh
# One lab case's verdict, from the GoogleTest report the guest left:
#   verdict.sh RESULTS.xml Suite.Case
# Passes if the case ran and did not fail; prints its failures otherwise.
#   verdict.sh --guard GUARD.txt
# The guest's guard: passes if the guest saw everything it runs.
if [ "$1" = --guard ]; then
    [ -f "$2" ] || { echo "no guard's verdict in $2: the guest did not boot (see the lab_run test)"; exit 1; }
    sed 1d "$2"
    [ "$(head -n 1 "$2")" = ok ]
    exit
fi
results=$1 suite=${2%%.*} case=${2#*.}
if [ ! -f "$results" ]; then
    guard=$(dirname "$results")/guard.txt
    if [ "$(head -n 1 "$guard" 2>/dev/null)" = missing ]; then
        echo "no lab results in $results: the guest could not see what it runs (see lab.TheGuestSeesWhatItRuns)"
    else
        echo "no lab results in $results: the lab did not run (see the lab_run test)"
    fi
    exit 1
fi
block=$(awk -v s="$suite" -v c="$case" '
    index($0, "<testcase name=\"" c "\"") && index($0, "classname=\"" s "\"") { on = 1 }
    on { print }
    on && (/<\/testcase>/ || /\/>[[:space:]]*$/) { exit }' "$results")
[ -n "$block" ] || { echo "$2 has no verdict in $results"; exit 1; }
if echo "$block" | grep -q '<failure\|<skipped'; then
    echo "$block" | sed -n 's/.*message="\([^"]*\)".*/\1/p' | sed 's/&#x0A;/\n/g; s/&quot;/"/g; s/&lt;/</g; s/&gt;/>/g; s/&amp;/\&/g'
    echo "$block"
    exit 1
fi
echo "$2 passed in the lab ($(echo "$block" | sed -n '1s/.* time="\([0-9.]*\)".*/\1/p') s in the guest)"
