#!/usr/bin/env bash
# Renders the built-in PNG icons from web/icon.svg. Run it after changing the
# artwork and commit the PNGs (the build embeds them as they are).
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "needs rsvg-convert (apt-get install librsvg2-bin)" >&2; exit 1; }
for size in 192 512; do
  rsvg-convert -w "$size" -h "$size" web/icon.svg -o "web/icon-$size.png"
done
