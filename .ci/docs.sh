#!/usr/bin/env bash
# The documentation site, from the project's own sources, in one command:
#     .ci/docs.sh BUILD_DIR OUT_DIR
# BUILD_DIR is a build with tesselane_make_docs and the Python extension (cmake --preset
# python); OUT_DIR gets the HTML, which opens from file:// (relative links, nothing fetched).
# Writes the tool's pages of the operations into docs/tool/reference/ (git-ignored), Doxygen's
# XML of the public headers, then runs Sphinx with warnings as errors and every internal
# reference checked; fails on any warning of Doxygen or Sphinx.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -eq 2 ] || { echo "usage: .ci/docs.sh BUILD_DIR OUT_DIR" >&2; exit 2; }
build=$(realpath "$1")
out=$(realpath -m "$2")

.ci/need.sh docs
[ -x "$build/tools/tesselane_make_docs" ] ||
    { echo "docs.sh: no $build/tools/tesselane_make_docs: build it first" >&2; exit 1; }
package=$build/python/package
compgen -G "$package/tesselane/_tesselane*.so" >/dev/null ||
    { echo "docs.sh: no Python extension in $package: cmake --preset python, then build" >&2; exit 1; }
work=$(mktemp -d /tmp/tesselane-docs.XXXXXX)
trap 'rm -rf "$work"' EXIT

echo "the tool's pages of the operations, into docs/tool/reference/"
"$build/tools/tesselane_make_docs" site docs/tool/reference docs/gallery.txt

echo "Doxygen's XML of the public headers"
TESSELANE_DOXYGEN_OUT="$work/doxygen" doxygen docs/doxygen/Doxyfile
# The headers have no labels of their own on the site: their includes and the comments'
# mentions of them stay plain text.
sed -i -e 's/<\(includes\|includedby\) refid="[^"]*"/<\1/' \
    -e 's|<ref refid="[A-Za-z0-9_]*_8h" kindref="compound">\([^<]*\)</ref>|\1|g' \
    "$work"/doxygen/xml/*.xml
# Each header Doxygen read has its section in the C++ reference.
for header in $(sed -n 's|^ *<location file="\([^"]*\.h\)"/>$|\1|p' "$work"/doxygen/xml/*_8h.xml); do
    grep -q "^\`\`\`{doxygenfile} $header\$" docs/cpp/api.md ||
        { echo "docs.sh: docs/cpp/api.md lacks the header $header" >&2; exit 1; }
done

echo "Sphinx, warnings as errors"
TESSELANE_DOXYGEN_XML="$work/doxygen/xml" TESSELANE_PYTHON_PACKAGE="$package" \
    sphinx-build -W --keep-going -n -q -b html -d "$work/doctrees" docs "$out"
# Nothing that a page loads comes from the network.
if grep -rlE '(src|href)="(https?:)?//[^"]*\.(js|css)' "$out" --include='*.html'; then
    echo "docs.sh: the pages above load scripts or styles from the network" >&2
    exit 1
fi
echo "the site: $out/index.html"
