#!/usr/bin/env bash
# Renders the PNG and ICO icons from their SVG sources in src/. Run after editing a source and
# commit the results; the build uses the committed files.
set -euo pipefail
cd "$(dirname "$0")"
for name in unknown ok error warning upload; do
    rsvg-convert -w 64 -h 64 "src/$name.svg" -o "img/png/$name.png"
done
rsvg-convert -w 256 -h 256 src/logo.svg -o img/png/logo_256x256.png
# The tray icon and its menu.
rsvg-convert -w 64 -h 64 src/logo.svg -o img/png/logo_64x64.png
rsvg-convert -w 32 -h 32 src/logo.svg -o img/png/logo.png
rsvg-convert -w 32 -h 32 img/close.svg -o img/png/close.png
# An ICO file may carry a PNG image as its only entry (size 256 is written as 0).
python3 - img/png/logo_256x256.png img/ico/logo_256x256.ico <<'PY'
import struct, sys
png = open(sys.argv[1], "rb").read()
header = struct.pack("<HHH", 0, 1, 1)
entry = struct.pack("<BBBBHHII", 0, 0, 0, 0, 1, 32, len(png), 6 + 16)
open(sys.argv[2], "wb").write(header + entry + png)
PY
