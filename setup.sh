#!/usr/bin/env bash
# Installs from Debian's packages what building Tesselane with every file format needs and the
# machine lacks: the groups build and formats of packages/debian.txt, and those named (tests:
# GoogleTest and what the test suite compares with; python, web, docs, bench).
# Usage: ./setup.sh [--dry-run] [--continue] [GROUP]...
# As root it installs them with apt-get; as another user it prints the `sudo apt-get install`
# line to run and fails, unless --continue (or TESSELANE_SETUP=continue) asks to go on without
# them. --dry-run (TESSELANE_SETUP=dry-run) prints what it would install. .ci/need.sh does the
# work.
set -euo pipefail
exec "$(dirname "$0")/.ci/need.sh" build formats "$@"
