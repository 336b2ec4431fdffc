#!/usr/bin/env bash
# The Windows module and tool: cross-builds tesselane.dll, our host program and tesselane.exe
# with mingw-w64, runs them under Wine and checks the results against the Linux build's
# output, byte for byte.
#
# Wine's ANSI code page here is 1252 (Western European; Wine picks it from the Unix locale, and
# C, C.UTF-8 and en_US.UTF-8 all give 1252), so the non-ASCII file names use characters of that
# code page, including one (the euro sign) that Latin-1 lacks.
set -euo pipefail
cd "$(dirname "$0")/.."

section() { printf '\n==== %s ====\n' "$*"; }
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

# The windows preset builds in $build/windows, the windows-reference preset in $build/linux.
build=build-win

.ci/need.sh build g++:g++ x86_64-w64-mingw32-g++:g++-mingw-w64-x86-64 wine:wine \
    /usr/lib/wine/wine64:wine64

section "cross-building tesselane.dll, the host and tesselane.exe with mingw-w64"
cmake --preset windows
cmake --build --preset windows
dll="$PWD/$build/windows/tesselane/entry/tesselane.dll"
host="$PWD/$build/windows/tesselane/entry/tesselane_host.exe"
tool="$PWD/$build/windows/tools/tesselane.exe"

section "the DLL exports Tesselane alone; it, the host and the tool need system DLLs only"
exports=$(x86_64-w64-mingw32-objdump -p "$dll" |
    sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | grep -E '^\s*\[ *[0-9]+\]' |
    awk '{print $NF}')
[ "$exports" = "Tesselane" ] || fail "exports are: $exports"
imports=$(x86_64-w64-mingw32-objdump -p "$dll" "$host" "$tool" | awk '/DLL Name:/ {print $3}' |
    sort -u | tr '\n' ' ')
# Only system DLLs: no libgcc, libstdc++, libssp or winpthread DLL has to travel along.
if grep -qiE '(^| )lib' <<<"$imports"; then fail "imports are: $imports"; fi
echo "exports: $exports; imports: $imports"

# The reference output comes from the README's build when .ci/run has made it.
section "the Linux tool for the reference output"
reference="$PWD/build/tools/tesselane"
if [ ! -x "$reference" ]; then
    cmake --preset windows-reference
    cmake --build --preset windows-reference
    reference="$PWD/$build/linux/tools/tesselane"
fi

work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
    LC_ALL=C.UTF-8 DISPLAY=
cleanup() {
    wineserver -k >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

"$reference" patchwork samples/sample.bmp "$work/expected.bmp"

section "Wine prefix"
wineboot -i >/dev/null 2>&1 || true
cat >"$work/acp.c" <<'C'
#include <stdio.h>
#include <windows.h>
int main(void) { printf("%u", GetACP()); return 0; }
C
x86_64-w64-mingw32-gcc -static "$work/acp.c" -o "$work/acp.exe"
acp=$(wine "$work/acp.exe")
echo "ANSI code page under Wine: $acp"
[ "$acp" = 1252 ] || fail "the non-ASCII names below assume code page 1252, Wine has $acp"

# Runs the host under Wine in $work; its standard output goes to $work/stdout, with the
# carriage returns of Windows line ends taken out.
run_host() {
    local status=0
    (cd "$work" && wine "$host" "$@" >stdout.raw 2>stderr) || status=$?
    tr -d '\r' <"$work/stdout.raw" >"$work/stdout"
    echo "$status"
}

section "the sample picture"
status=$(run_host "$PWD/samples/sample.bmp" out.bmp)
[ "$status" = 0 ] || fail "host exited with $status: $(cat "$work/stdout" "$work/stderr")"
grep -qx "Tesselane returned 999" "$work/stdout" || fail "result: $(cat "$work/stdout")"
cmp "$work/out.bmp" "$work/expected.bmp" || fail "output differs from the Linux build's"
echo "999, output identical to Linux"

section "non-ASCII file names (code page 1252)"
name="Échantillon € à côté ÿ"
cp samples/sample.bmp "$work/$name.bmp"
status=$(run_host "$name.bmp" "$name résultat.bmp")
[ "$status" = 0 ] || fail "host exited with $status: $(cat "$work/stdout" "$work/stderr")"
grep -qx "Tesselane returned 999" "$work/stdout" || fail "result: $(cat "$work/stdout")"
cmp "$work/$name résultat.bmp" "$work/expected.bmp" || fail "output differs from the Linux build's"
echo "999, output identical to Linux"
cp samples/sample.bmp "$work/$name.bmp"
status=$(run_host "$name.bmp" "$name.bmp")
[ "$status" = 0 ] || fail "host exited with $status: $(cat "$work/stdout" "$work/stderr")"
cmp "$work/$name.bmp" "$work/expected.bmp" || fail "the file was not replaced by its patchwork"
for left in "$work"/.tesselane*; do [ ! -e "$left" ] || fail "temporary file left: $left"; done
echo "the same name for input and output: replaced by its patchwork, no temporaries left"

section "an output directory that does not exist"
status=$(run_host "$PWD/samples/sample.bmp" 'no\such\dir\out.bmp')
[ "$status" = 0 ] || fail "host exited with $status"
grep -qx "Tesselane returned 999" "$work/stdout" || fail "result: $(cat "$work/stdout")"
[ ! -e "$work/no" ] || fail "something was created"
echo "999, nothing written"

# Windows ends the process with exit code -1 (0xFFFFFFFF); Wine hands Linux its low 8 bits.
section "missing inputs end the host with the message and exit code -1 (255 under Wine)"
expect_load_failure() {
    local path=$1 message=$2 status
    status=$(run_host "$path" out.bmp)
    [ "$status" = 255 ] || fail "$path: exit status $status, expected 255"
    printf '%s' "$message" | cmp -s - "$work/stdout" ||
        fail "$path: printed '$(cat "$work/stdout")'"
    echo "$path: exit status 255, message as expected"
}
rm -f "$work/out.bmp"
expect_load_failure missing.bmp "Error loading image: missing.bmp"
# The message shows the narrow path, so é arrives as its code page 1252 byte.
expect_load_failure "manqué.bmp" "$(printf 'Error loading image: manqu\xe9.bmp')"
# Characters outside the code page become '?', which names no file.
cp samples/sample.bmp "$work/漢字.bmp"
expect_load_failure "漢字.bmp" "Error loading image: ??.bmp"
[ ! -e "$work/out.bmp" ] || fail "a failed load wrote a file"
# Seen from Windows itself, through cmd's ERRORLEVEL, the exit code is -1.
cp "$host" "$dll" "$work/"
errorlevel=$(cd "$work" &&
    { wine cmd /c 'tesselane_host.exe missing.bmp out.bmp >NUL & echo %ERRORLEVEL%' || true; } |
    tr -d '\r')
[ "$errorlevel" = -1 ] || fail "ERRORLEVEL is $errorlevel"
echo "cmd's ERRORLEVEL: $errorlevel"

# The tool under Wine: each run's exit status, its one line of error, and files equal to
# what the Linux tool writes. Its manifest makes the process's ANSI code page UTF-8, so names
# beyond code page 1252 work too.
linux_tool="$reference"
# Runs tesselane.exe under Wine in $work; prints its exit status, keeps its output in
# $work/stdout and $work/stderr with the carriage returns taken out.
run_tool() {
    local status=0
    (cd "$work" && wine "$tool" "$@" >stdout.raw 2>stderr.raw) || status=$?
    tr -d '\r' <"$work/stdout.raw" >"$work/stdout"
    tr -d '\r' <"$work/stderr.raw" >"$work/stderr"
    echo "$status"
}
# Runs the same operations on INPUT with both tools and compares the files.
expect_same() {
    local input=$1 output=$2 status
    shift 2
    "$linux_tool" "$@" "$work/$input" "$work/linux.bmp"
    status=$(run_tool "$@" "$input" "$output")
    [ "$status" = 0 ] || fail "tesselane.exe $* $input: exit status $status: $(cat "$work/stderr")"
    [ ! -s "$work/stderr" ] || fail "tesselane.exe $* $input said: $(cat "$work/stderr")"
    cmp "$work/$output" "$work/linux.bmp" || fail "tesselane.exe $* $input: differs from Linux"
    echo "tesselane $* $input: identical to Linux"
}
# Runs the tool and expects the exit status and one line on standard error holding the text.
expect_refusal() {
    local expected=$1 text=$2 status
    shift 2
    status=$(run_tool "$@")
    [ "$status" = "$expected" ] || fail "tesselane.exe $*: exit status $status, not $expected"
    [ "$(wc -l <"$work/stderr")" = 1 ] && grep -qF "tesselane: " "$work/stderr" &&
        grep -qF -- "$text" "$work/stderr" || fail "tesselane.exe $*: said '$(cat "$work/stderr")'"
    echo "tesselane $*: exit status $status, '$(cat "$work/stderr")'"
}

section "tesselane.exe: operations, and names beyond the ANSI code page"
cp samples/sample.bmp "$work/sample.bmp"
cp samples/sample.bmp "$work/$name.bmp"
cp samples/sample.bmp "$work/漢字 サンプル.bmp"
expect_same sample.bmp out.bmp patchwork
expect_same "$name.bmp" "$name résultat.bmp" patchwork --tile 7
expect_same "漢字 サンプル.bmp" "結果 漢字.bmp" crop 160x120+100+60 resize 200% sharpen binomial3
# Noise is left out: its draws come from the C library's rand(), which differs between systems.
expect_same sample.bmp out.bmp sample-mode bilinear rotate 30 posterize 3
expect_same sample.bmp out.bmp warp polar-same trim dither-diffusion 2
expect_same sample.bmp out.bmp turn 90 flop opaque patchwork --cover dither-diffusion 1 --signed

section "tesselane.exe: help, refusals and batch mode"
run_tool help crop >/dev/null
"$linux_tool" help crop | cmp - "$work/stdout" || fail "help crop differs from Linux"
echo "help crop: as on Linux"
expect_refusal 2 "posterize 0: BITS must be a whole number 1..8" posterize 0 sample.bmp out.bmp
expect_refusal 2 "--tile: belongs to patchwork" blur 3 sample.bmp out.bmp --tile 8
expect_refusal 1 "missing 字.bmp: no such file" edges "missing 字.bmp" out.bmp
expect_refusal 1 "more than the limit of 1000 pixels" --limit-pixels 1000 edges sample.bmp out.bmp
status=$(run_tool -v edges --out-dir "sortie 字" "$name.bmp" "漢字 サンプル.bmp" missing.bmp)
[ "$status" = 1 ] || fail "batch: exit status $status"
grep -q "missing.bmp: no such file" "$work/stderr" || fail "batch: $(cat "$work/stderr")"
tail -n 1 "$work/stderr" | grep -q "^tesselane: 2 files done, 1 failed, " ||
    fail "batch summary: $(tail -n 1 "$work/stderr")"
"$linux_tool" edges "$work/sample.bmp" "$work/linux.bmp"
for done in "$name.bmp" "漢字 サンプル.bmp"; do
    cmp "$work/sortie 字/$done" "$work/linux.bmp" || fail "batch: $done differs from Linux"
done
echo "batch: two files as on Linux, the missing one named, $(tail -n 1 "$work/stderr")"

section "Windows build green"
