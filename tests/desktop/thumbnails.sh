#!/bin/sh
# gdk-pixbuf-thumbnailer makes a thumbnail of every sample, of the size the
# thumbnail asks for, with the colours of the command's PNG at full size.
# Arguments: the vexclip command, the samples directory.
set -eu
command=$1 samples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for clp in "$samples"/*.clp; do
  name=$(basename "$clp" .clp)
  "$command" convert "$clp" "$scratch/$name.png" >/dev/null
  # A thumbnail as large as the picture's longer side is the picture.
  size=$(identify -format '%[fx:max(w,h)]' "$scratch/$name.png")
  if ! gdk-pixbuf-thumbnailer -s "$size" "$clp" "$scratch/$name-thumb.png" 2>"$scratch/err"; then
    echo "FAIL $name: gdk-pixbuf-thumbnailer: $(cat "$scratch/err")" >&2; status=1; continue
  fi
  want=$(compare -metric AE "$scratch/$name.png" "$scratch/$name-thumb.png" null: 2>&1 || true)
  if [ "$want" != "0" ]; then
    echo "FAIL $name: the thumbnail differs from the command's PNG in $want pixels" >&2; status=1
  fi
done
exit $status
