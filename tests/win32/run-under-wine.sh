#!/bin/sh
# run-under-wine.sh PREFIX PROGRAM [ARGS...]: runs a Windows program under
# Wine, headless, in the Wine prefix PREFIX that init-wine-prefix.sh made.
# No display is used (Wine's null graphics driver), no Mono or Gecko
# installer is offered, and Wine's own debug output is off.
set -eu
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
exec wine "$@"
