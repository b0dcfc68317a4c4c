#!/bin/sh
# Installs the build tree into a scratch prefix and builds hosts against it
# with nothing but what pkg-config says: the README's host example (the
# module and the kernel, vexclip.pc and vexkern.pc) and a host of
# libvexclip-host (vexclip-host.pc). Both run with only the prefix's library
# folder added to the loader's search. Also checks the installed names:
# versioned libraries with their development links, the unversioned module.
# Arguments: build directory, C compiler, the example, a sample with a
# palette, the library directory name of the install.
set -eu
build=$1 cc=$2 example=$3 sample=$4 libdir=$5
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
lib=$prefix/$libdir
for f in libvexkern.so.0 libvexclip-host.so.0; do
  [ -f "$lib/$f" ] || { echo "not installed: $libdir/$f" >&2; exit 1; }
  [ "$(readlink -f "$lib/${f%.0}")" = "$(readlink -f "$lib/$f")" ] ||
    { echo "no development link ${f%.0} to $f" >&2; exit 1; }
done
[ -f "$lib/libvexclip.so" ] && [ ! -L "$lib/libvexclip.so" ] || { echo "libvexclip.so is no plain file" >&2; exit 1; }

export PKG_CONFIG_PATH="$lib/pkgconfig"
for pc in vexclip vexkern vexclip-host; do
  pkg-config --validate "$pc"
  [ "$(pkg-config --variable=prefix "$pc")" = "$prefix" ] || { echo "$pc.pc: wrong prefix" >&2; exit 1; }
done
# The example's output as the command reports the sample.
"$cc" -Wall -Wextra -Werror -o "$prefix/host_example" "$example" $(pkg-config --cflags --libs vexclip)
got=$(env -u VEXCLIP_MODULE LD_LIBRARY_PATH="$lib" "$prefix/host_example" "$sample")
want="$sample: 64x48, 8 bits per pixel, 48 rows, 256 colours"
[ "$got" = "$want" ] || { echo "host example: got '$got', want '$want'" >&2; exit 1; }

cat >"$prefix/host_library.c" <<'SOURCE'
#include <stdio.h>
#include <vexclip/vexclip_host.h>

int main(int argc, char **argv) {
    char message[VEXCLIP_HOST_MESSAGE_SIZE];
    vexclip_host *host = vexclip_host_open(NULL, message, sizeof message);
    if (host == NULL) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    vexclip_host_info info;
    if (argc != 2 || vexclip_host_describe(host, argv[1], argv[1], &info, message, sizeof message) !=
                         VEXCLIP_HOST_OK) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    printf("%dx%d %d %s\n", info.width, info.height, info.bits_per_pixel,
           vexclip_host_module_path(host));
    vexclip_host_close(host);
    return 0;
}
SOURCE
"$cc" -Wall -Wextra -Werror -o "$prefix/host_library" "$prefix/host_library.c" \
  $(pkg-config --cflags --libs vexclip-host)
got=$(env -u VEXCLIP_MODULE LD_LIBRARY_PATH="$lib" "$prefix/host_library" "$sample")
want="64x48 8 $lib/libvexclip.so"
[ "$got" = "$want" ] || { echo "host library: got '$got', want '$want'" >&2; exit 1; }
