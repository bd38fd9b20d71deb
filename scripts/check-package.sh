#!/usr/bin/env bash
# Checks the Debian package that scripts/package.sh built, as CI does:
#
#   - lintian: no error and no warning (overrides, if any, are shown with
#     their reasons);
#   - the desktop entry (desktop-file-validate) and the AppStream metadata
#     (appstreamcli validate, without the network);
#   - the manual pages render without a warning (man --warnings -l);
#   - the package's contents, unpacked into a temporary folder, run: every
#     library the binaries need is found, a4471_upgrader_cli --version prints
#     the package's version and --help its usage, and
#     a4471_upgrader_cli --json versions reads the three versions of the
#     receiver on umockdev (through the test bed runner of the build given by
#     --build, tests/system/a4471_testbed_run) in a folder with the package's
#     sample settings;
#   - the menu entry's launcher makes the data folder with the sample settings
#     only, and never overwrites the user's.
#
#   scripts/check-package.sh [--build DIR] [PACKAGE.deb]
#
# Without a package, the newest ./a4471-upgrader_*.deb. DIR is the test
# build (default build/). Exits non-zero on the first failing check.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
deb=""
while [ $# -gt 0 ]; do
    case "$1" in
        --build) build=$2; shift 2 ;;
        -*) echo "usage: $0 [--build DIR] [PACKAGE.deb]" >&2; exit 2 ;;
        *) deb=$1; shift ;;
    esac
done
if [ -z "$deb" ]; then
    deb=$(ls -t a4471-upgrader_*.deb 2>/dev/null | head -n1 || true)
fi
if [ -z "$deb" ] || [ ! -f "$deb" ]; then
    echo "check-package.sh: no package (run scripts/package.sh first)" >&2
    exit 1
fi
deb=$(realpath "$deb")
runner=$(realpath -m "$build/tests/system/a4471_testbed_run")

fail() {
    echo "check-package.sh: FAILED: $*" >&2
    exit 1
}
step() { echo "== $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/a4471-package-check.XXXXXX")
trap 'rm -rf "$work"' EXIT

version=$(dpkg-deb -f "$deb" Version)
step "package $(basename "$deb") (version $version)"

step "lintian"
# Errors and warnings fail; the informational tags are shown.
set +e
lintian --fail-on error,warning --display-info --show-overrides "$deb" >"$work/lintian.txt" 2>&1
code=$?
set -e
grep -v '^running with root privileges is not recommended!$' "$work/lintian.txt" || true
[ "$code" -eq 0 ] || fail "lintian reports an error or a warning (exit $code)"

root=$work/root
dpkg-deb -x "$deb" "$root"

step "desktop-file-validate"
desktop=$root/usr/share/applications/a4471_upgrader.desktop
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
exec_line=$(sed -n 's/^Exec=//p' "$desktop")
[ -x "$root$exec_line" ] || fail "the desktop entry's Exec ($exec_line) is not in the package"
icon=$(sed -n 's/^Icon=//p' "$desktop")
for side in 16 32 48 64 128 256; do
    png=$root/usr/share/icons/hicolor/${side}x${side}/apps/$icon.png
    [ -f "$png" ] || fail "no ${side}x${side} icon $icon"
    file "$png" | grep -q "PNG image data, $side x $side," || fail "$png is not a $side x $side PNG"
done

step "appstreamcli validate"
metainfo=$(ls "$root"/usr/share/metainfo/*.metainfo.xml)
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli validate"
grep -q "<release version=\"$version\"" "$metainfo" || fail "the AppStream release is not $version"

step "man --warnings"
for page in "$root"/usr/share/man/man1/a4471_upgrader.1.gz "$root"/usr/share/man/man1/a4471_upgrader_cli.1.gz; do
    [ -f "$page" ] || fail "no manual page $(basename "$page")"
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null) \
        || fail "man cannot render $(basename "$page")"
    [ -z "$warnings" ] || fail "$(basename "$page") renders with warnings:
$warnings"
    LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null | grep -q "a4471_upgrader $version" \
        || fail "$(basename "$page") does not carry version $version"
done

step "bash completion"
completion=$root/usr/share/bash-completion/completions/a4471_upgrader_cli
bash -n "$completion" || fail "the completion script does not parse"
# What Tab offers after the words given (the last one being completed), as
# bash-completion runs the script.
offered() {
    bash -c 'source /usr/share/bash-completion/bash_completion
             source "$1"; shift
             compopt() { :; }  # outside a real completion it has nothing to set
             COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
             COMP_LINE="$*"; COMP_POINT=${#COMP_LINE}
             _a4471_upgrader_cli a4471_upgrader_cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
             [ ${#COMPREPLY[@]} -eq 0 ] || printf "%s\n" "${COMPREPLY[@]}" | sort | tr "\n" " "' _ "$completion" a4471_upgrader_cli "$@"
}
expect_offered() {
    local want=$1; shift
    local got
    got=$(offered "$@")
    [ "$got" = "$want" ] || fail "completion of '$*': '$got', not '$want'"
    echo "a4471_upgrader_cli $* <Tab>: $got"
}
expect_offered "list scan-headsets station upgrade versions " ""
expect_offered "--max " station --m
expect_offered "upgrade " up
expect_offered "--device --dry-run " upgrade --d
expect_offered "--json " list --
expect_offered "tx1,rx tx1,tx2 " upgrade --only tx1,
expect_offered "" --allow-downgrade upgrade --al

step "the unpacked programs run"
cli=$root/usr/bin/a4471_upgrader_cli
for program in "$root/usr/bin/a4471_upgrader" "$cli"; do
    missing=$(ldd "$program" | grep 'not found' || true)
    [ -z "$missing" ] || fail "$(basename "$program") lacks libraries: $missing"
done
folder=$work/folder
mkdir -p "$folder/ini"
cp "$root/usr/share/a4471_upgrader/ini/4471_upgrader.ini" "$folder/ini/"
said=$(cd "$folder" && "$cli" --version) || fail "a4471_upgrader_cli --version exits $?"
[ "$said" = "a4471_upgrader_cli V$version" ] || fail "--version says '$said', not 'a4471_upgrader_cli V$version'"
echo "$said"
help=$(cd "$folder" && "$cli" --help) || fail "a4471_upgrader_cli --help exits $?"
for word in versions upgrade list scan-headsets --firmware --only --json; do
    grep -q -- "$word" <<<"$help" || fail "--help does not name $word"
done
echo "--help: $(head -n1 <<<"$help")"

step "a4471_upgrader_cli --json versions over umockdev"
[ -x "$runner" ] || fail "no test bed runner $runner (build $build with umockdev installed)"
set +e
out=$(cd "$folder" && "$runner" "$cli" --json versions 2>"$work/versions.err")
code=$?
set -e
echo "$out"
[ "$code" -eq 0 ] || fail "versions exits $code: $(cat "$work/versions.err")"
grep -q '"event":"versions","tx1":"V1.0.0.1","tx2":"V1.0.0.2","rx":"V1.0.0.5"' <<<"$out" \
    || fail "versions did not read the test bed's versions"
grep -q '"event":"result","result":"success","exit":0' <<<"$out" || fail "versions gave no success line"
[ -s "$folder/debuglog.log" ] || fail "versions wrote no debuglog.log"

step "the launcher's data folder"
# The launcher as installed, with the program it starts replaced by one that
# says where it runs.
launcher=$root$exec_line
fake=$work/fake-program
printf '#!/bin/sh\npwd > "%s/started-in"\n' "$work" > "$fake"
chmod 755 "$fake"
sed -e "s|/usr/share/a4471_upgrader/ini|$root/usr/share/a4471_upgrader/ini|" \
    -e "s|exec \"/usr/bin/a4471_upgrader\"|exec \"$fake\"|" "$launcher" > "$work/launcher"
grep -q "$fake" "$work/launcher" || fail "the launcher does not start /usr/bin/a4471_upgrader"
home=$work/home
mkdir -p "$home"
HOME=$home XDG_DATA_HOME= sh "$work/launcher"
data=$home/.local/share/a4471_upgrader
[ "$(cat "$work/started-in")" = "$data" ] || fail "the window started in $(cat "$work/started-in"), not $data"
cmp -s "$data/ini/4471_upgrader.ini" "$root/usr/share/a4471_upgrader/ini/4471_upgrader.ini" \
    || fail "the first start did not put the sample settings in $data/ini"
[ "$(ls "$data/ini")" = "4471_upgrader.ini" ] || fail "the first start put more than the settings in ini/: $(ls "$data/ini")"
echo "app_language=1" > "$data/ini/4471_upgrader.ini"
touch "$data/ini/V1.0.0.9_app.bin"
HOME=$home XDG_DATA_HOME= sh "$work/launcher"
[ "$(cat "$data/ini/4471_upgrader.ini")" = "app_language=1" ] || fail "a later start overwrote the user's settings"
[ -f "$data/ini/V1.0.0.9_app.bin" ] || fail "a later start removed the user's firmware file"
HOME=$home XDG_DATA_HOME=$work/xdg sh "$work/launcher"
[ "$(cat "$work/started-in")" = "$work/xdg/a4471_upgrader" ] || fail "XDG_DATA_HOME is not followed"
[ -f "$work/xdg/a4471_upgrader/ini/4471_upgrader.ini" ] || fail "no settings under XDG_DATA_HOME"

echo "check-package.sh: all checks passed for $(basename "$deb")"
