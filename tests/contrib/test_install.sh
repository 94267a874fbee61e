#!/bin/sh
# cmake --install into a temporary prefix: the programs, the manual pages and
# the example store arrive where the README says, the installed brantok runs
# on the installed example store (and brantok-store lists what it filed),
# and man renders the installed page, by file and by name through PATH.
#
#   test_install.sh CMAKE BUILD_DIR SOURCE_DIR HAS_BRANTOK_STORE(0|1)
#
# Ends with 77 (a skip) after the other checks when man is not installed.
cmake=$1 build=$2 source=$3 has_store=$4
failed=0
fail() {
    echo "FAILED: $*"
    failed=1
}

tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
"$cmake" --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1 || {
    cat "$tmp/install.log"
    echo "FAILED: cmake --install"
    exit 1
}

programs="brantok brantok-mkspool brantok-exchange"
[ "$has_store" = 1 ] && programs="$programs brantok-store"
for p in $programs; do
    [ -f "$prefix/bin/$p" ] && [ -x "$prefix/bin/$p" ] || fail "bin/$p is not installed as a program"
done
for page in "$source"/man/*.[1-9]; do
    name=${page##*/}
    section=${name##*.}
    cmp -s "$page" "$prefix/share/man/man$section/$name" || fail "share/man/man$section/$name"
done
[ -f "$prefix/share/man/man1/brantok.1" ] || fail "share/man/man1/brantok.1 is missing"
[ -f "$prefix/share/man/man5/brantok.cfg.5" ] || fail "share/man/man5/brantok.cfg.5 is missing"
# the README's install list names every page that is installed
for page in "$source"/man/*.[1-9]; do
    name=${page##*/}
    grep -q "\`${name%.*}(${name##*.})\`" "$source/README.md" || fail "the README's install list lacks ${name%.*}(${name##*.})"
done
doc=$prefix/share/doc/brantok
diff -r "$source/examples/store" "$doc/examples/store" || fail "share/doc/brantok/examples/store differs"
cmp -s "$source/README.md" "$doc/README.md" || fail "share/doc/brantok/README.md"

# the installed program on a copy of the installed example store
"$prefix/bin/brantok" --version | grep -q '^BRANTOK ' || fail "brantok --version"
cp -R "$doc/examples/store" "$tmp/store"
(cd "$tmp/store" && "$prefix/bin/brantok") >"$tmp/run.out" 2>/dev/null || fail "brantok on the example store"
for line in "Generated 2 outgoing messages." "Threaded 2 incoming email messages." \
    "Threaded 1 incoming newsgroup messages."; do
    grep -qF "$line" "$tmp/run.out" || fail "the example run lacks: $line"
done
if [ "$has_store" = 1 ]; then
    # what the run filed, as the installed brantok-store lists it
    (cd "$tmp/store" && "$prefix/bin/brantok-store" list) >"$tmp/list.out" 2>&1 || fail "brantok-store list"
    grep -q 'Friends .*Photos and trail notes for Saturday' "$tmp/list.out" ||
        fail "brantok-store list does not show the imported mail"
fi
"$prefix/bin/brantok-exchange" --help | grep -q 'brantok-exchange \[-c FILE\]' || fail "brantok-exchange --help"
# every program answers --version with brantok's line, status 0
version=$("$prefix/bin/brantok" --version)
for p in $programs; do
    got=$("$prefix/bin/$p" --version 2>&1) || fail "$p --version: status $?"
    [ "$got" = "$version" ] || fail "$p --version says '$got', not '$version'"
done
"$prefix/bin/brantok-mkspool" --help >/dev/null || fail "brantok-mkspool --help"

if ! command -v man >/dev/null 2>&1; then
    [ $failed -eq 0 ] || exit 1
    echo "SKIP: man is not installed here, the pages were not rendered (.ci/run installs it for CI)"
    exit 77
fi
export MANWIDTH=80 LC_ALL=C.UTF-8
man -l "$prefix/share/man/man1/brantok.1" >"$tmp/page" 2>&1 || fail "man -l brantok.1: status $?"
grep -q '^NAME' "$tmp/page" && grep -q 'brantok.cfg(5)' "$tmp/page" || fail "man -l brantok.1 renders no page"
# as a user finds it: man-db looks beside each bin/ of PATH for share/man
unset MANPATH
for page in brantok brantok.cfg brantok-store brantok-mkspool brantok-exchange; do
    PATH=$prefix/bin:$PATH man "$page" 2>&1 | grep -q '^NAME' || fail "man $page does not find the installed page"
done
[ $failed -eq 0 ] && echo "installed and found"
exit $failed
