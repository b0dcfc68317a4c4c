#!/bin/sh
# Installs the build tree into a scratch prefix and converts a sample with the
# installed program, which must find the module without being told where.
# Arguments: build directory, a sample clipboard file, bin and lib directory
# names of the install.
set -eu
build=$1 sample=$2 bindir=$3 libdir=$4
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$bindir/vexclip" "$libdir/libvexclip.so" "$libdir/libvexkern.so" \
         "$libdir/pkgconfig/vexclip.pc" include/vexclip/vexclip.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
grep -q "^prefix=$prefix\$" "$prefix/$libdir/pkgconfig/vexclip.pc"
env -u VEXCLIP_MODULE "$prefix/$bindir/vexclip" convert "$sample" "$prefix/out.png"
[ -s "$prefix/out.png" ]
