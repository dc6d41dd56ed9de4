#!/usr/bin/env bash
# Fetches GLEW's source from Debian's "glew" source package into DEST (the
# pre-generated src/glew.c and include/GL/*.h of the upstream tarball) for
# the Windows build, which compiles it into each plugin. Debian ships no GLEW
# for mingw, and nothing of GLEW is kept in this repository.
#
# apt is pointed at a private, temporary deb-src list and state folder made
# from the configured Debian archive, so the machine's own apt configuration
# is left exactly as it was. Usage: fetch-glew.sh DEST
set -euo pipefail
dest=${1:?usage: fetch-glew.sh DEST}
[ -f "$dest/src/glew.c" ] && [ -f "$dest/include/GL/glew.h" ] && exit 0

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
cat >"$work/glew-src.sources" <<STANZA
Types: deb-src
URIs: $uri
Suites: $suite
Components: main
Signed-By: $keyring
STANZA
apt_private=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$work"
    -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache"
    -o "Debug::NoLocking=1" -o "APT::Sandbox::User=root")
echo "== fetching GLEW's source package from $uri ($suite)"
apt-get "${apt_private[@]}" -qq update
(cd "$work/src" && apt-get "${apt_private[@]}" -qq source glew >/dev/null)
tree=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name 'glew-*' | head -n1)
[ -n "$tree" ] && [ -f "$tree/src/glew.c" ] || { echo "fetch-glew: no glew.c in the source package" >&2; exit 1; }
mkdir -p "$dest"
rm -rf "$dest"
mkdir -p "$dest"
cp -r "$tree/src" "$tree/include" "$dest/"
cp "$tree/LICENSE.txt" "$dest/" 2>/dev/null || true
cp "$tree/debian/copyright" "$dest/debian-copyright" 2>/dev/null || true
echo "== GLEW source in $dest"
