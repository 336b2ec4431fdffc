#!/usr/bin/env bash
# Installs from Debian's packages what the machine lacks, in one apt-get run.
# Usage: .ci/need.sh [--dry-run] [--continue] [--groups] [CHECK:PACKAGE | GROUP]...
#
# CHECK is what PACKAGE provides:
#   /path/to/file    a file (a glob: any match will do)
#   import MODULE    a module Debian's Python (/usr/bin/python3) imports
#   NAME             a command on PATH
# A GROUP names the lines of packages/debian.txt that start with it (build, formats, tests,
# bench, python, web, docs: that file says what each holds); TESSELANE_PACKAGES names another
# list.
#
# As root it runs apt-get (`apt-get update` first when the package lists lack a package). As
# another user it prints the `sudo apt-get install` line to run and fails, unless told to go on
# without the packages. The options, or TESSELANE_SETUP=dry-run / continue:
#   --dry-run    print what would be installed, install nothing
#   --continue   as another user, warn about what is missing and go on (exit 0)
#   --groups     check the list, print its groups one a line, and stop
set -euo pipefail

python=/usr/bin/python3
list=${TESSELANE_PACKAGES:-$(dirname "$0")/../packages/debian.txt}
me="tesselane setup"

mode=${TESSELANE_SETUP:-install}
names=()
for argument in "$@"; do
    case $argument in
        --dry-run) mode=dry-run ;;
        --continue) mode=continue ;;
        --groups) mode=groups ;;
        -*)
            echo "$me: unknown option $argument" >&2
            exit 2
            ;;
        *) names+=("$argument") ;;
    esac
done
case $mode in
    install | dry-run | continue | groups) ;;
    *)
        echo "$me: TESSELANE_SETUP=$mode is neither dry-run nor continue" >&2
        exit 2
        ;;
esac

# The list, as "GROUP PACKAGE CHECK" lines with single spaces.
[ -r "$list" ] || { echo "$me: cannot read the package list $list" >&2; exit 2; }
entries=()
number=0
while IFS= read -r line || [ -n "$line" ]; do
    number=$((number + 1))
    [[ $line =~ ^[[:space:]]*(#|$) ]] && continue
    read -r group package check <<<"$line"
    if ! [[ $group =~ ^[a-z][a-z0-9-]*$ && $package =~ ^[a-z0-9][a-z0-9.+-]+$ && -n $check ]]; then
        echo "$me: $list:$number: not GROUP PACKAGE CHECK: $line" >&2
        exit 2
    fi
    entries+=("$group $package $check")
done <"$list"

if [ "$mode" = groups ]; then
    for entry in "${entries[@]}"; do echo "${entry%% *}"; done | awk '!seen[$0]++'
    exit 0
fi

pairs=() # CHECK:PACKAGE
for name in "${names[@]}"; do
    if [[ $name == *:* ]]; then
        pairs+=("$name")
        continue
    fi
    found=0
    for entry in "${entries[@]}"; do
        read -r group package check <<<"$entry"
        [ "$group" = "$name" ] || continue
        pairs+=("$check:$package")
        found=1
    done
    if [ $found = 0 ]; then
        echo "$me: $name is neither CHECK:PACKAGE nor a group of $list" >&2
        exit 2
    fi
done

# True when the machine has what CHECK names.
has() {
    case $1 in
        /*) compgen -G "$1" >/dev/null ;;
        "import "*) [ -x "$python" ] && "$python" -c "$1" 2>/dev/null ;;
        *) command -v "$1" >/dev/null ;;
    esac
}

missing=()
for pair in "${pairs[@]}"; do
    package=${pair##*:}
    has "${pair%:*}" || [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
done

if [ "$mode" = dry-run ]; then
    if [ ${#missing[@]} -gt 0 ]; then
        echo "$me: would install ${missing[*]}"
        echo "    apt-get install -y ${missing[*]}"
    else
        echo "$me: nothing to install"
    fi
    exit 0
fi
[ ${#missing[@]} -gt 0 ] || exit 0

if [ "$(id -u)" != 0 ]; then
    if [ "$mode" = continue ]; then
        echo "$me: going on without ${missing[*]}; what they bring is left out" \
            "(the formats' codecs, the tests that need them)" >&2
        exit 0
    fi
    cat >&2 <<MESSAGE
$me: this machine lacks Debian packages that Tesselane needs: ${missing[*]}
Install them as root, then run the command again:

    sudo apt-get install ${missing[*]}

(or, to go on without them, leaving out what they bring: TESSELANE_SETUP=continue)
MESSAGE
    exit 1
fi

# True when apt knows a version of every missing package to install.
known() {
    local package
    for package in "${missing[@]}"; do
        apt-cache policy "$package" 2>/dev/null | grep -q 'Candidate: [^(]' || return 1
    done
}

printf '\n==== installing %s ====\n' "${missing[*]}"
updated=0
if ! known; then
    apt-get update -qq
    updated=1
fi
install() { DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"; }
# Old package lists may name versions the mirror no longer has: fetch them again, once.
install || { [ $updated = 0 ] && apt-get update -qq && install; }
