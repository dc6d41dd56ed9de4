#!/usr/bin/env bash
# Fetches a Debian source package and copies the named parts of its unpacked
# tree into DEST, for the Windows build, which compiles them into each plugin:
# GLEW (the pre-generated src/glew.c and include/GL/*.h), HarfBuzz (the
# single-file build src/harfbuzz.cc) and FreeType (its own CMake build).
# Debian ships none of them for mingw, and nothing of them is kept in this
# repository. The first PART must exist.
#
# apt is pointed at a private, temporary deb-src list and state folder made
# from the configured Debian archive, so the machine's own apt configuration
# is left exactly as it was.
# Usage: fetch-debian-source.sh PACKAGE DEST PART...   e.g.
#   fetch-debian-source.sh glew build/glew-src src include LICENSE.txt
set -euo pipefail
usage="usage: fetch-debian-source.sh PACKAGE DEST PART..."
package=${1:?$usage}
dest=${2:?$usage}
shift 2
parts=("$@")
[ ${#parts[@]} -gt 0 ] || { echo "$usage" >&2; exit 2; }
[ -e "$dest/${parts[0]}" ] && exit 0

# The configured Debian archive: deb822 stanzas or one-line entries.
uri="" keyring=""
if compgen -G "/etc/apt/sources.list.d/*.sources" >/dev/null; then
    uri=$(awk '/^URIs:/ { for (i = 2; i <= NF; i++) if ($i ~ /\/debian\/?$/) { print $i; exit } }' \
        /etc/apt/sources.list.d/*.sources)
    keyring=$(awk '/^Signed-By:/ { print $2; exit }' /etc/apt/sources.list.d/*.sources)
fi
if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\/.*\/debian\/?$/) { print $i; exit } }' \
        /etc/apt/sources.list)
fi
uri=${uri:-http://deb.debian.org/debian}
keyring=${keyring:-/usr/share/keyrings/debian-archive-keyring.gpg}
. /etc/os-release
suite=${VERSION_CODENAME:-bookworm}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/src"
cat >"$work/deb-src.sources" <<STANZA
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: $keyring
STANZA
apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
echo "== fetching the source package $package from $uri ($suite)"
apt-get "${apt_private[@]}" -qq update
(cd "$work/src" && apt-get "${apt_private[@]}" -qq source "$package" >/dev/null)
tree=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name "$package-*" | head -n1)
[ -n "$tree" ] && [ -e "$tree/${parts[0]}" ] ||
    { echo "fetch-debian-source: no ${parts[0]} in the source package $package" >&2; exit 1; }
rm -rf "$dest"
mkdir -p "$dest"
for part in "${parts[@]}"; do
    [ -e "$tree/$part" ] && cp -r "$tree/$part" "$dest/"
done
cp "$tree/debian/copyright" "$dest/debian-copyright" 2>/dev/null || true
echo "== $package source in $dest"
