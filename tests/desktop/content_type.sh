#!/bin/sh
# The content type of clipboard files and of their look-alikes, through GIO
# (with the build tree's MIME database in XDG_DATA_DIRS) and through file(1)
# with the magic entries. The name decides where name and content disagree.
# Arguments: the magic file, the samples directory.
set -eu
magic=$1 samples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
clp=image/x-win-clipboard

gio_type() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
expect() {  # what file got want
  if [ "$3" != "$4" ]; then echo "FAIL $1 $2: $3, not $4" >&2; status=1; fi
}

for f in "$samples"/*.clp; do
  expect gio "$f" "$(gio_type "$f")" $clp
  expect file "$f" "$(file -b --mime-type -m "$magic" "$f")" $clp
done
# The content alone, under a name of no type.
for word in 120 121 122; do  # 0x50, 0x51, 0x52 before 0xC3
  printf "\\$word\\303\\001\\000" >"$scratch/$word.data"
  expect gio "$word.data" "$(gio_type "$scratch/$word.data")" $clp
  expect file "$word.data" "$(file -b --mime-type -m "$magic" "$scratch/$word.data")" $clp
done
# The name alone, on a PNG: the glob wins over the PNG's magic.
printf '\211PNG\r\n\032\n\000\000\000\rIHDR' >"$scratch/picture.clp"
expect gio picture.clp "$(gio_type "$scratch/picture.clp")" $clp
# A clipboard file under a PNG's name is a PNG to the desktop.
cp "$samples/bitmap-8bit.clp" "$scratch/misnamed.png"
expect gio misnamed.png "$(gio_type "$scratch/misnamed.png")" image/png
exit $status
