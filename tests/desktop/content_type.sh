#!/bin/sh
# The content type of clipboard files and of their look-alikes, through GIO
# (with the build tree's MIME database in XDG_DATA_DIRS) and through file(1)
# with the magic entries. The name decides where name and content disagree;
# without a name, only a clipboard file's header and first directory entry
# make one, not text that happens to begin with the same two bytes.
# Arguments: the magic file, the samples directory.
set -eu
magic=$1 samples=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
clp=image/x-win-clipboard

gio_type() { gio info -a standard::content-type "$1" | sed -n 's/^ *standard::content-type: //p'; }
file_type() { file -b --mime-type -m "$magic" "$1"; }
expect() {  # what file got want
  if [ "$3" != "$4" ]; then echo "FAIL $1 $2: $3, not $4" >&2; status=1; fi
}
expect_not() {  # what file got unwanted
  if [ "$3" = "$4" ]; then echo "FAIL $1 $2: $3" >&2; status=1; fi
}
# Bytes from hexadecimal pairs, as printf(1) takes them in octal.
bytes() { for b in "$@"; do printf "\\$(printf %03o "0x$b")"; done; }

for f in "$samples"/*.clp; do
  expect gio "$f" "$(gio_type "$f")" $clp
  expect file "$f" "$(file_type "$f")" $clp
  # The content alone, under a name of no type.
  cp "$f" "$scratch/sample.data"
  expect gio "$f as data" "$(gio_type "$scratch/sample.data")" $clp
  expect file "$f as data" "$(file_type "$scratch/sample.data")" $clp
done

# Headers alone (a 4-byte header, then the first entry's format word and the
# rest of the entry), under names of no type: each layout with the first and
# last format number of each range files hold, then the numbers just outside,
# an entry count of 256 and an identifier one past the last.
n=0
header() {  # identifier's low byte, count (2 bytes), format (2 bytes); then the type wanted or not
  n=$((n + 1))
  { bytes "$1" c3 "$2" "$3" "$4" "$5"; head -c 87 /dev/zero; } >"$scratch/$n.data"
  if [ "$6" = yes ]; then
    expect gio "header $*" "$(gio_type "$scratch/$n.data")" $clp
    expect file "header $*" "$(file_type "$scratch/$n.data")" $clp
  else
    expect_not gio "header $*" "$(gio_type "$scratch/$n.data")" $clp
    expect_not file "header $*" "$(file_type "$scratch/$n.data")" $clp
  fi
}
for id in 50 51 52; do
  for format in "00 00" "01 00" "11 00" "80 00" "8e 00" "00 c0" "ff ff"; do
    header $id 01 00 $format yes
  done
  for format in "12 00" "7f 00" "8f 00" "ff bf" "00 01"; do
    header $id 01 00 $format no
  done
  header $id 00 01 08 00 no
done
header 53 01 00 08 00 no

# Text whose first letter is P, Q or R followed by a UTF-8 lead byte 0xC3,
# which begins like a clipboard file, in several languages, without a name
# that gives its type.
for text in "Pécs, Hungary's fifth city" "Qëllimi i projektit" "Rühren, nicht schütteln." \
            "Påskeferie i fjellet" "Rødgrød med fløde" "Pão de queijo" "Répertoire des fichiers" \
            "Ræður og ritgerðir"; do
  n=$((n + 1))
  printf '%s\n' "$text" >"$scratch/$n"
  expect gio "text '$text'" "$(gio_type "$scratch/$n")" text/plain
  expect file "text '$text'" "$(file_type "$scratch/$n")" text/plain
done

# The name alone, on a PNG: the glob wins over the PNG's magic.
printf '\211PNG\r\n\032\n\000\000\000\rIHDR' >"$scratch/picture.clp"
expect gio picture.clp "$(gio_type "$scratch/picture.clp")" $clp
# A clipboard file under a PNG's name is a PNG to the desktop.
cp "$samples/bitmap-8bit.clp" "$scratch/misnamed.png"
expect gio misnamed.png "$(gio_type "$scratch/misnamed.png")" image/png
exit $status
