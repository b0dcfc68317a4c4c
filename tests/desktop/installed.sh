#!/bin/sh
# Installs the build tree into a scratch prefix and uses the installed
# desktop files and library as a person would after refreshing the caches:
# the thumbnailer entry as a file manager runs it, gdk-pixbuf-thumbnailer
# through the installed loader (which finds libvexclip-host.so and the module
# by itself) and the Python package installed with pip into the same prefix.
# Arguments: build directory, a sample, the library directory and the loader
# directory (both relative to the prefix), the Python package source; then,
# when the Qt plugin is built, its directory (relative to the prefix) and the
# QImageReader test, which then reads the samples through the installed
# plugin.
set -eu
build=$1 sample=$2 libdir=$3 loaderdir=$4 python=$5 qtdir=${6:-} qttest=${7:-}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
for f in "$loaderdir/libpixbufloader-vexclip.so" "$libdir/libvexclip-host.so" \
         share/mime/packages/vexclip.xml share/vexclip/vexclip.magic \
         share/thumbnailers/vexclip.thumbnailer include/vexclip/vexclip_host.h; do
  [ -e "$prefix/$f" ] || { echo "not installed: $f" >&2; exit 1; }
done
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$prefix/$loaderdir/libpixbufloader-vexclip.so" >"$prefix/loaders.cache"
grep -q '"image/x-win-clipboard"' "$prefix/loaders.cache"
update-mime-database "$prefix/share/mime"
# The thumbnailer as a file manager runs it from the installed entry.
run=$(sed -n 's/^Exec=//p' "$prefix/share/thumbnailers/vexclip.thumbnailer" |
      sed "s|%s|64|; s|%u|file://$sample|; s|%i|$sample|; s|%o|$prefix/thumb.png|")
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH PATH="$prefix/bin:$PATH" \
  XDG_DATA_DIRS="$prefix/share:/usr/share" sh -c "$run"
[ -s "$prefix/thumb.png" ]
# gdk-pixbuf programs through the installed loader, at a size asked for.
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH GDK_PIXBUF_MODULE_FILE="$prefix/loaders.cache" \
  XDG_DATA_DIRS="$prefix/share:/usr/share" gdk-pixbuf-thumbnailer -s 16 "$sample" "$prefix/small.png"
[ "$(identify -format '%w %h' "$prefix/small.png")" = "16 12" ]
cd "$prefix"
# The package installed with pip into the same prefix finds the library there
# by itself: no VEXCLIP_MODULE, no LD_LIBRARY_PATH.
cp -r "$python" "$prefix/python-src"
/usr/bin/python3 -m pip install --quiet --no-build-isolation --no-deps --no-index \
  --prefix "$prefix" "$prefix/python-src" >"$prefix/pip.log" 2>&1 || { cat "$prefix/pip.log" >&2; exit 1; }
site=$(dirname "$(find "$prefix" -path '*-packages/vexclip/__init__.py' | head -n 1)")
site=$(dirname "$site")
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 -c "
import sys, vexclip, vexclip.pillow, PIL.Image
assert vexclip.__file__.startswith('$site/'), vexclip.__file__
assert vexclip.module_path() == '$prefix/$libdir/libvexclip.so', vexclip.module_path()
PIL.Image.open(sys.argv[1]).save('out.png')
" "$sample"
[ -s out.png ]
if [ -n "$qtdir" ]; then
  [ -e "$prefix/$qtdir/libqvexclip.so" ] || { echo "not installed: $qtdir/libqvexclip.so" >&2; exit 1; }
  # Qt looks for image-format plugins in an imageformats folder of each path.
  env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH QT_PLUGIN_PATH="$(dirname "$prefix/$qtdir")" \
    VEXCLIP="$build/vexclip" VEXCLIP_SAMPLES="$(dirname "$sample")" \
    "$qttest" --gtest_filter='QtPlugin.ReadsEverySampleFromItsFile' >/dev/null
fi
