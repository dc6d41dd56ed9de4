#!/bin/sh
# Writes fonts/face/last_resort/NotoSans-LastResort.ttf, the small face the
# plugins carry inside themselves for machines without any font: Noto Sans
# Regular (SIL Open Font License 1.1, no Reserved Font Name; Debian's
# fonts-noto-core) cut down to Latin (Basic, Latin-1, Extended-A and -B),
# the combining diacritical marks, Greek, Cyrillic and the common
# punctuation and currency symbols, without hinting, with kerning and mark
# positioning (about 110 KB).
#
# Needs pyftsubset (Debian's fonttools) and the fonts-noto-core package's
# NotoSans-Regular.ttf (unpack the .deb with dpkg-deb -x when the package is
# not installed) given as the first argument. The generated file is committed.
set -e
src=${1:-/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf}
out=$(dirname "$0")/../../fonts/face/last_resort/NotoSans-LastResort.ttf
pyftsubset "$src" --output-file="$out" \
    --unicodes="U+0020-007E,U+00A0-024F,U+02BB-02BC,U+02C6-02C7,U+02D8-02DD,U+0300-036F,U+0370-03FF,U+0400-04FF,U+2013-2014,U+2018-201A,U+201C-201E,U+2020-2022,U+2026,U+2030,U+2039-203A,U+2044,U+20AC,U+2122,U+2212,U+2215,U+FFFD" \
    --layout-features=kern,mark,mkmk,ccmp --no-hinting --desubroutinize --name-IDs='0,1,2,3,4,5,6,13,14' \
    --name-languages=1033 --drop-tables+=DSIG
