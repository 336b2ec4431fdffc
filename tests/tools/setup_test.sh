#!/usr/bin/env bash
# The package list (packages/debian.txt) and the set-up scripts that read it (setup.sh,
# .ci/need.sh). Nothing here runs apt-get: an apt-get of the test's own, first on PATH, records
# any call, and the installing is only ever asked for as a dry run or as another user.
# Usage: setup_test.sh SOURCE_DIR
set -uo pipefail

source_dir=$(cd "$1" && pwd)
need=$source_dir/.ci/need.sh
work=$(mktemp -d "${TMPDIR:-/tmp}/tesselane-setup-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 755 "$work"

mkdir "$work/bin"
printf '#!/bin/sh\necho "$0 $*" >>"%s/apt-calls"\nexit 1\n' "$work" >"$work/bin/apt-get"
chmod 755 "$work/bin/apt-get"
export PATH=$work/bin:$PATH
unset TESSELANE_SETUP TESSELANE_PACKAGES

failures=0
passes=0
check() { # check NAME CONDITION...: one result
    local name=$1
    shift
    if "$@"; then
        passes=$((passes + 1))
    else
        echo "FAILED: $name" >&2
        failures=$((failures + 1))
    fi
}
contains() { [[ $1 == *"$2"* ]]; }
lacks() { [[ $1 != *"$2"* ]]; }

# The list parses, and every group that CI's scripts, setup.sh and the README ask for is in it.
groups=$("$need" --groups)
check "the list parses" test $? = 0
check "the list has groups" test -n "$groups"
# The groups that the commands of FILE... ask need.sh or setup.sh for, one a line.
asked_groups() {
    for file in "$@"; do
        # Continued lines joined, "$(dirname "$0")/" dropped; of the commands that start with
        # need.sh or setup.sh (not the `quoted` ones of the README's text), the words up to the
        # end of the command, less options, CHECK:PACKAGE pairs and shell words.
        sed -e ':a' -e '/\\$/{N;s/\\\n//;ba' -e '}' -e 's|"$(dirname "$0")/|"|' "$file" |
            grep -E '^[[:space:]]*(exec +)?[^ #`]*(need|setup)\.sh' |
            grep -oE '(need|setup)\.sh"?( +[^ &;|]+)*' | cut -d' ' -f2- | tr ' ' '\n' |
            grep -vE '^$|:|^-|["$]|\.sh"?$' || true
    done | sort -u
}
cat >"$work/script" <<'SCRIPT'
# .ci/need.sh commented-out
.ci/need.sh build g++:g++ \
    "/usr/include/*/x.h:libx-dev" formats
./setup.sh --dry-run tests && echo done
The text's `./setup.sh web` is no command.
exec "$(dirname "$0")/.ci/need.sh" bench "$@"
SCRIPT
check "the groups of a script are found" test "$(asked_groups "$work/script" | tr '\n' ' ')" = \
    "bench build formats tests "
asked=$(asked_groups "$source_dir"/.ci/[!n]* "$source_dir/setup.sh" "$source_dir/README.md")
echo "groups asked for:" $asked
check "CI's scripts ask for groups" contains "$asked" formats
for group in $asked; do
    check "the group $group is in the list" grep -qx "$group" <<<"$groups"
done
check "the docs group is in the list" grep -qx docs <<<"$groups"

# A list with a line that is not GROUP PACKAGE CHECK is refused, naming the line.
printf '# a comment\nformats libspng-dev /usr/include/spng.h\nformats libjpeg-dev\n' >"$work/bad"
output=$(TESSELANE_PACKAGES=$work/bad "$need" --dry-run formats 2>&1)
check "a bad line is refused" test $? = 2
check "the bad line is named" contains "$output" "bad:3"

# A dry run names what the machine lacks, and only that: a file, a command and a module that
# are here, a file, a command and a module that are not, and one named on the command line.
cat >"$work/list" <<LIST
# made by the test
here      present-file      $work/list
here      present-command   sh
here      present-module    import os
absent    lacking-file      $work/no/such/file.h
absent    lacking-command   tesselane-no-such-command
absent    lacking-module    import tesselane_no_such_module
LIST
chmod 644 "$work/list"
output=$(TESSELANE_PACKAGES=$work/list "$need" --dry-run here absent \
    /no/such/header.h:extra-package)
check "a dry run succeeds" test $? = 0
for package in lacking-file lacking-command lacking-module extra-package; do
    check "the dry run names $package" contains "$output" "$package"
done
for package in present-file present-command present-module; do
    check "the dry run leaves out $package" lacks "$output" "$package"
done
output=$(TESSELANE_PACKAGES=$work/list TESSELANE_SETUP=dry-run "$need" here)
check "nothing lacking, nothing named" contains "$output" "nothing to install"
output=$(TESSELANE_PACKAGES=$work/list "$need" --dry-run no-such-group 2>&1)
check "an unknown group is refused" test $? = 2

# setup.sh's dry run on the real list names only packages of its groups.
output=$("$source_dir/setup.sh" --dry-run tests)
check "setup.sh's dry run succeeds" test $? = 0
listed=$(grep -vE '^[[:space:]]*(#|$)' "$source_dir/packages/debian.txt" |
    awk '$1 == "build" || $1 == "formats" || $1 == "tests" { print $2 }')
if [[ $output == *"would install"* ]]; then
    for package in $(sed -n 's/^.*would install //p' <<<"$output"); do
        check "setup.sh names $package of its groups" grep -qx "$package" <<<"$listed"
    done
fi

# Another user than root gets the line to run and a failure, or goes on when asked to.
as_user() { "$@"; }
other_user=yes
if [ "$(id -u)" = 0 ]; then
    if command -v runuser >/dev/null && runuser -u nobody -- test -x "$need"; then
        as_user() { runuser -u nobody -- env PATH="$PATH" "$@"; }
    else
        other_user=no
        echo "skipped: another user's run (no runuser, or the tree is not readable by nobody)"
    fi
fi
if [ $other_user = yes ]; then
    output=$(as_user env TESSELANE_PACKAGES="$work/list" "$need" here absent 2>&1)
    check "another user fails with the packages missing" test $? = 1
    check "another user is told the line to run" \
        contains "$output" "sudo apt-get install lacking-file lacking-command lacking-module"
    as_user env TESSELANE_PACKAGES="$work/list" "$need" --continue here absent 2>/dev/null
    check "another user goes on when asked to" test $? = 0
fi

check "apt-get never ran" test ! -e "$work/apt-calls"
echo "$passes passed, $failures failed"
[ $failures = 0 ]
