#!/bin/sh
# libvexclip-host.so.0 exports its C interface under VEXCLIP_HOST_1 and nothing
# else (no C++ symbols, no template code of the standard library, no kernel
# calls).
# Argument: the library.
set -eu
library=$1
symbols=$(nm -D --defined-only "$library" | awk '{print $3}')
bad=$(echo "$symbols" | grep -v -E '^vexclip_host_[a-z_]+@@VEXCLIP_HOST_1$' |
      grep -v -E '^VEXCLIP_HOST_1$' || true)
[ -z "$bad" ] || { echo "unexpected exports of $library:" >&2; echo "$bad" | c++filt >&2; exit 1; }
for f in open open_with close module_path describe load load_scaled load_image picture_count resolution load_picture_image free_image save save_at_resolution text row_bytes result_name extract entries free_text strerror; do
  echo "$symbols" | grep -q "^vexclip_host_$f@@VEXCLIP_HOST_1\$" || { echo "missing vexclip_host_$f" >&2; exit 1; }
done
soname=$(readelf -d "$library" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = libvexclip-host.so.0 ] || { echo "SONAME: got '$soname', want libvexclip-host.so.0" >&2; exit 1; }
