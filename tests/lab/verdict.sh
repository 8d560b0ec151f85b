#!/bin/sh
# One lab case's verdict, from the GoogleTest report the guest left:
#   verdict.sh RESULTS.xml Suite.Case
# Passes if the case ran and did not fail; prints its failures otherwise.
results=$1 suite=${2%%.*} case=${2#*.}
[ -f "$results" ] || { echo "no lab results in $results: the lab did not run (see the lab_run test)"; exit 1; }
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
