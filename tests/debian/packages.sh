#!/bin/sh
# The Debian packages, unpacked with dpkg -x into a throwaway root, work from
# there: each holds its part, the command finds the module by itself, the
# Python package loads and converts over the root's library, the thumbnailer
# entry makes a thumbnail, gdk-pixbuf reads through the root's loader and Qt
# through the root's plugin.
# Only the root's folders are named (VEXCLIP_MODULE, PYTHONPATH, the loader
# cache, XDG_DATA_DIRS; LD_LIBRARY_PATH where the system's library search is
# what is tested), as the installed system's own would be.
# Arguments: the folder of the .deb files, the samples folder.
set -eu
dist=$(realpath "$1") samples=$(realpath "$2")
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
lib=usr/lib/$multiarch
loaders=$(pkg-config --variable=gdk_pixbuf_moduledir gdk-pixbuf-2.0 | sed "s|^/usr/lib/$multiarch/||")

# Each package holds its part (names relative to the root).
contains() {  # package file...
  package=$1
  shift
  listing=$(dpkg -c "$dist/${package}_"*.deb | awk '{print $6}' | sed 's|^\./||')
  for f in "$@"; do
    echo "$listing" | grep -qx "$f" || { echo "$package lacks $f" >&2; exit 1; }
  done
}
contains vexclip usr/bin/vexclip usr/share/man/man1/vexclip.1.gz usr/share/vexclip/vexclip.magic
contains libvexclip0 "$lib/libvexclip.so" "$lib/libvexkern.so.0" "$lib/libvexclip-host.so.0"
contains libvexclip-dev "$lib/libvexkern.so" "$lib/libvexclip-host.so" usr/include/vexclip/vexclip.h \
  usr/include/vexclip/vexclip_host.h "$lib/pkgconfig/vexclip.pc" "$lib/pkgconfig/vexkern.pc" \
  "$lib/pkgconfig/vexclip-host.pc"
contains vexclip-gdk-pixbuf "$lib/$loaders/libpixbufloader-vexclip.so" usr/share/mime/packages/vexclip.xml \
  usr/share/thumbnailers/vexclip.thumbnailer
contains python3-vexclip usr/lib/python3/dist-packages/vexclip/__init__.py
contains qt6-image-formats-plugin-vexclip "$lib/qt6/plugins/imageformats/libqvexclip.so"
for deb in "$dist"/*.deb; do
  case $deb in *-dbgsym_*) continue ;; esac
  dpkg -x "$deb" "$root"
done

# The command, its manual page and the file(1) magic.
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH "$root/usr/bin/vexclip" convert "$samples/bitmap-8bit.clp" \
  "$root/command.png" >/dev/null
[ "$(file -b --mime-type "$root/command.png")" = image/png ]
zcat "$root/usr/share/man/man1/vexclip.1.gz" | grep -q '^\.SH EXIT STATUS'
file -b -m "$root/usr/share/vexclip/vexclip.magic" "$samples/text.clp" | grep -q '^Windows clipboard file'

# The Python package over the root's libraries.
env -u LD_LIBRARY_PATH VEXCLIP_MODULE="$root/$lib/libvexclip.so" \
  PYTHONPATH="$root/usr/lib/python3/dist-packages" PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "
import sys, vexclip, vexclip.pillow, PIL.Image
assert vexclip.__file__.startswith(sys.argv[2]), vexclip.__file__
picture = vexclip.load(sys.argv[1])
assert (picture.width, picture.height, picture.mode) == (64, 48, 'P'), picture
PIL.Image.open(sys.argv[1]).save(sys.argv[2] + '/python.png')
" "$samples/bitmap-8bit.clp" "$root"
[ "$(file -b --mime-type "$root/python.png")" = image/png ]
# Without VEXCLIP_MODULE the package finds the library by the system's search
# (here the root's library folder standing in for the system's), and the
# library the module beside it.
env -u VEXCLIP_MODULE LD_LIBRARY_PATH="$root/$lib" PYTHONPATH="$root/usr/lib/python3/dist-packages" \
  PYTHONDONTWRITEBYTECODE=1 /usr/bin/python3 -c "
import sys, vexclip
assert vexclip.module_path() == sys.argv[1], vexclip.module_path()
assert vexclip.info(sys.argv[2])['width'] == 216
" "$root/$lib/libvexclip.so" "$samples/text.clp"

# The thumbnailer, as a file manager runs it from the entry (the command on
# the PATH), with the root's MIME database; then gdk-pixbuf programs through a
# loader cache of the root's loader.
XDG_DATA_DIRS="$root/usr/share:/usr/share" update-mime-database "$root/usr/share/mime"
run=$(sed -n 's/^Exec=//p' "$root/usr/share/thumbnailers/vexclip.thumbnailer" |
      sed "s|%s|32|; s|%u|file://$samples/text.clp|; s|%i|$samples/text.clp|; s|%o|$root/thumbnail.png|")
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH PATH="$root/usr/bin:$PATH" \
  XDG_DATA_DIRS="$root/usr/share:/usr/share" sh -c "$run"
[ "$(file -b --mime-type "$root/thumbnail.png")" = image/png ]
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
"$query" "$root/$lib/$loaders/libpixbufloader-vexclip.so" >"$root/loaders.cache"
env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH GDK_PIXBUF_MODULE_FILE="$root/loaders.cache" \
  XDG_DATA_DIRS="$root/usr/share:/usr/share" gdk-pixbuf-thumbnailer -s 16 "$samples/bitmap-8bit.clp" "$root/pixbuf.png"
[ "$(file -b --mime-type "$root/pixbuf.png")" = image/png ]
# A Qt program reads a clipboard file through the root's image-format plugin.
cat >"$root/qt_read.cpp" <<'SOURCE'
#include <QCoreApplication>
#include <QImageReader>
#include <cstdio>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QImageReader reader(QString::fromLocal8Bit(argv[1]));
    const QImage image = reader.read();
    if (image.isNull()) {
        std::fprintf(stderr, "%s\n", qPrintable(reader.errorString()));
        return 1;
    }
    std::printf("%s %dx%d\n", reader.format().constData(), image.width(), image.height());
    return 0;
}
SOURCE
c++ -std=c++17 -fPIC -o "$root/qt_read" "$root/qt_read.cpp" $(pkg-config --cflags --libs Qt6Gui)
got=$(env -u VEXCLIP_MODULE -u LD_LIBRARY_PATH QT_PLUGIN_PATH="$root/$lib/qt6/plugins" \
  "$root/qt_read" "$samples/bitmap-8bit.clp")
[ "$got" = "clp 64x48" ] || { echo "Qt read: got '$got', want 'clp 64x48'" >&2; exit 1; }
echo "the packages work from $dist"
