#!/usr/bin/env bash
# install_test.sh BUILD: what `cmake --install` puts down lets a desktop start the program and hand it links.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

entry=$prefix/share/applications/id.tavrin.desktop.desktop
fail() { echo "$*" >&2; exit 1; }
[[ -x $prefix/bin/tavrin ]] || fail "no program"
[[ -f $entry ]] || fail "no desktop entry"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
field() { sed -n "s/^$1=//p" "$entry"; }
[[ $(field Exec) == "tavrin %u" ]] || fail "the entry does not pass links: $(field Exec)"
for scheme in tavrin tavrin-live; do
  [[ ";$(field MimeType)" == *";x-scheme-handler/$scheme;"* ]] || fail "the entry lacks $scheme links"
done
icon=$prefix/share/icons/hicolor/scalable/apps/$(field Icon).svg
grep -q '<svg' "$icon" || fail "no icon at $icon"
