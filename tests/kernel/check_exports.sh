#!/bin/sh
# Compares the dynamic symbols that the kernel library defines with its exports.
set -eu
got=$(nm -D --defined-only "$1" | awk '{print $3}' | LC_ALL=C sort | tr '\n' ' ')
want="CreatePalette DeleteObject GetDC GetPaletteEntries GetTextMetricsA KrnCreateBitmap \
KrnCreateBitmapDC KrnCreatePalette KrnDeleteBitmapDC KrnFileClose KrnFileOpen KrnFileRead \
KrnFileSeek KrnFileWrite KrnFillBitmap KrnFreeBitmap KrnGetBitmapRow KrnMemAlloc KrnMemFree \
LocalAlloc LocalFree ReleaseDC TextOutA VexkernSetCodePage lstrcpyA "
if [ "$got" != "$want" ]; then
  echo "exports: got '$got', want '$want'" >&2
  exit 1
fi
