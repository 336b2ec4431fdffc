#!/usr/bin/env bash
# Packaging: installs the project into a scratch prefix, checks what landed there, and builds
# the consumer project in examples/consumer three ways: against the installed copy through
# find_package, with the sources through add_subdirectory, and with a plain compiler line
# through pkg-config. Each consumer must write what the installed tool writes. The codecs
# component is built too (libspng, zlib, libjpeg-turbo, libwebp, giflib, libtiff and libheif
# installed), and its consumer (examples/consumer/formats.cpp) is checked the same three ways on a PNG picture.
# Then the Debian package of the same build (cpack -G DEB): its name, version and
# dependencies, and its contents extracted into a scratch root (dpkg -x), checked as the
# installation is: the same files, the tool run from there, consumers built against its CMake
# package and pkg-config files.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n==== %s ====\n' "$*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The package preset builds in $build/project; the installation goes to $build/prefix.
build=build-pkg
root="$PWD"
prefix="$root/$build/prefix"

.ci/need.sh build g++:g++ pkg-config:pkgconf python3:python3 dpkg-shlibdeps:dpkg-dev file:file \
    formats

section "presets"
cmake --list-presets

section "build and install into $prefix"
rm -rf "$prefix"
cmake --preset package
cmake --build --preset package
cmake --install "$build/project" --prefix "$prefix"

# Lists what an installed tree holds (an installation's prefix, or usr/ of the extracted
# package) and fails unless every file it should have is there; sets module to its module.
check_tree() {
    local top=$1
    (cd "$top" && find . -type f | sort | sed 's|^\./||' | grep -v '^include/tesselane/.*\.h$')
    echo "and $(find "$top/include" -name '*.h' | wc -l) headers"
    for file in include/tesselane/tesselane.h include/tesselane/entry/entry.h \
        include/tesselane/codecs/codecs.h bin/tesselane share/man/man1/tesselane.1 \
        share/bash-completion/completions/tesselane; do
        [ -f "$top/$file" ] || fail "$file is missing"
    done
    for name in libtesselane_core.a libtesselane_codecs.a libtesselane.so \
        cmake/Tesselane/TesselaneConfig.cmake cmake/Tesselane/TesselaneConfigVersion.cmake \
        cmake/Tesselane/TesselaneCodecsTargets.cmake libtesselane_ops.a pkgconfig/tesselane.pc \
        pkgconfig/tesselane-codecs.pc; do
        compgen -G "$top/lib*/$name" >/dev/null || compgen -G "$top/lib/*/$name" >/dev/null ||
            fail "$name is missing"
    done
    module=$(find "$top" -name libtesselane.so | head -n 1)
    local exports
    exports=$(nm -D --defined-only "$module" | awk '{print $NF}')
    [ "$exports" = Tesselane ] || fail "the installed module exports: $exports"
}

section "what was installed"
check_tree "$prefix"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$prefix/bin/tesselane" patchwork samples/sample.bmp "$work/expected.bmp"

# The same picture as a PNG, and its patchwork as a PNG, by the installed tool.
"$prefix/bin/tesselane" brightness 1 samples/sample.bmp "$work/sample.png"
"$prefix/bin/tesselane" patchwork "$work/sample.png" "$work/expected.png"

# Runs a consumer on the sample and compares its output with the tool's; the formats consumer
# (the same name with _formats) too, from PNG to PNG.
check_consumer() {
    local program=$1 label=$2
    rm -f "$work/out.bmp" "$work/out.png"
    "$program" samples/sample.bmp "$work/out.bmp"
    cmp "$work/out.bmp" "$work/expected.bmp" || fail "$label: output differs from the tool's"
    [ -x "${program}_formats" ] || fail "$label: the formats consumer was not built"
    "${program}_formats" "$work/sample.png" "$work/out.png"
    cmp "$work/out.png" "$work/expected.png" || fail "$label: PNG output differs from the tool's"
    echo "$label: outputs identical to the installed tool's"
}

# Builds the consumer project in folder $2 against the tree at $1 through find_package.
consumer_find_package() {
    local top=$1 folder=$2 label=$3
    rm -rf "$folder"
    cmake -S examples/consumer -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$top"
    cmake --build "$folder"
    grep -q "Tesselane_DIR:PATH=$top/" "$folder/CMakeCache.txt" ||
        fail "$label: find_package did not take the copy in $top"
    check_consumer "$folder/consumer" "$label"
}

# Builds the consumers with a plain compiler line from the pkg-config files under $1.
consumer_pkg_config() {
    local top=$1 label=$2 pcdir flags
    pcdir=$(dirname "$(find "$top" -name tesselane.pc | head -n 1)")
    flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tesselane)
    echo "pkg-config --cflags --libs tesselane: $flags"
    # shellcheck disable=SC2086  # the flags are words
    g++ -std=c++17 -O2 examples/consumer/main.cpp $flags -o "$work/consumer-pkg-config"
    flags=$(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs tesselane-codecs)
    echo "pkg-config --cflags --libs tesselane-codecs: $flags"
    # shellcheck disable=SC2086  # the flags are words
    g++ -std=c++17 -O2 examples/consumer/formats.cpp $flags -o "$work/consumer-pkg-config_formats"
    check_consumer "$work/consumer-pkg-config" "$label"
}

section "consumer through find_package, against the installed copy"
consumer_find_package "$prefix" "$build/consumer-installed" "find_package"

section "consumer through add_subdirectory of the sources"
cmake -S examples/consumer -B "$build/consumer-subdirectory" -G Ninja \
    -DCMAKE_BUILD_TYPE=Release -DTESSELANE_SOURCE_TREE="$root"
cmake --build "$build/consumer-subdirectory" -j2
check_consumer "$build/consumer-subdirectory/consumer" "add_subdirectory"

section "consumer through pkg-config and a plain compiler line"
consumer_pkg_config "$prefix" "pkg-config"

section "the installed module from Python"
python3 examples/python/patchwork.py samples/sample.bmp "$work/python.bmp" --module "$module"
cmp "$work/python.bmp" "$work/expected.bmp" || fail "python: output differs from the tool's"

section "the Debian package"
version=$(sed -n 's/^project(Tesselane VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no version in CMakeLists.txt's project()"
rm -rf "$build/deb"
(cd "$build/project" && cpack -G DEB -B "$root/$build/deb")
deb=$(find "$build/deb" -maxdepth 1 -name '*.deb')
[ "$(echo "$deb" | wc -l)" = 1 ] && [ -n "$deb" ] || fail "cpack made no single .deb: $deb"
dpkg-deb --info "$deb"
[ "$(dpkg-deb --field "$deb" Package)" = tesselane ] || fail "the package's name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
depends=$(dpkg-deb --field "$deb" Depends)
for library in libstdc++6 libspng0 libjpeg62-turbo libwebp libgif7 libtiff libheif1 liblcms2; do
    [[ "$depends" == *"$library"* ]] || fail "the package does not depend on $library: $depends"
done
debroot="$work/deb-root"
dpkg -x "$deb" "$debroot"
check_tree "$debroot/usr"
[ "$("$debroot/usr/bin/tesselane" --version)" = "tesselane $version" ] ||
    fail "the packaged tool's version is not $version"
# The tool links the libraries statically: it runs from the scratch root as it is.
"$debroot/usr/bin/tesselane" patchwork samples/sample.bmp "$work/packaged.bmp"
cmp "$work/packaged.bmp" "$work/expected.bmp" || fail "the packaged tool writes another file"
echo "the packaged tool writes what the installed one does"

section "consumers against the Debian package's files"
consumer_find_package "$debroot/usr" "$build/consumer-deb" "find_package in the package"
consumer_pkg_config "$debroot/usr" "pkg-config in the package"
python3 examples/python/patchwork.py samples/sample.bmp "$work/python.bmp" --module "$module"
cmp "$work/python.bmp" "$work/expected.bmp" || fail "python: the packaged module writes another file"

section "packaging green"
