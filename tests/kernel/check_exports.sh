#!/bin/sh
# Compares the dynamic symbols that the kernel library defines with its
# exports, each under the symbol version VEXKERN_1, and checks its SONAME.
set -eu
got=$(nm -D --defined-only "$1" | awk '{print $3}' | grep -v -x VEXKERN_1 | LC_ALL=C sort | tr '\n' ' ')
want=""
for s in CreatePalette DeleteObject GetDC GetPaletteEntries GetTextMetricsA KrnCreateBitmap \
  KrnCreateBitmapDC KrnCreatePalette KrnDeleteBitmapDC KrnFileClose KrnFileOpen KrnFileRead \
  KrnFileSeek KrnFileWrite KrnFillBitmap KrnFreeBitmap KrnGetBitmapRow KrnMemAlloc KrnMemFree \
  LocalAlloc LocalFree ReleaseDC TextOutA VexkernSetCodePage lstrcpyA; do
  want="$want$s@@VEXKERN_1 "
done
if [ "$got" != "$want" ]; then
  echo "exports: got '$got', want '$want'" >&2
  exit 1
fi
soname=$(readelf -d "$1" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvexkern.so.0 ] || { echo "SONAME: got '$soname', want libvexkern.so.0" >&2; exit 1; }
