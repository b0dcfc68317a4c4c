#!/bin/sh
# init-wine-prefix.sh PREFIX: makes a fresh 32-bit Wine prefix for the tests,
# inside the build tree, once; later runs find the stamp and reuse it.
# Every Wine step is bounded in time, so a first start that waits for an
# answer fails instead of hanging.
set -eu
PREFIX=$1
STAMP=$PREFIX/.vexclip-ready
[ -f "$STAMP" ] && exit 0
for tool in wine wineboot wineserver; do
  command -v "$tool" >/dev/null || { echo "$tool not found: run scripts/install-deps" >&2; exit 1; }
done
rm -rf "$PREFIX"
mkdir -p "$PREFIX"
export WINEPREFIX="$PREFIX" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
timeout 240 wineboot -i </dev/null
# No display: the null graphics driver answers the graphics calls.
timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null
timeout 60 wineserver -w
touch "$STAMP"
