#!/bin/sh
# check_pe_tables.sh OBJDUMP vexclip.dll VEXKERN.dll: the export and import
# tables of the two DLLs, as the Windows loader reads them.
#  vexclip.dll exports, under the module name vexclip.dll with ordinal base
#  1 and 102 slots, only DllMain @1, fltInfo @100, fltLoad @101 and fltSave
#  @102, each by its plain name; it imports VEXKERN.dll by ordinal only (the
#  14 kernel operations) and otherwise only the system's own DLLs.
#  VEXKERN.dll exports the 14 operations at their ordinals.
set -eu
OBJDUMP=$1
MODULE=$2
KERNEL=$3
fail=0
say() { echo "$*" >&2; fail=1; }

KERNEL_ORDINALS="116 117 120 123 125 129 163 174 179 188 189 190 191 192"
SYSTEM_DLLS="GDI32.dll KERNEL32.dll USER32.dll msvcrt.dll"

"$OBJDUMP" -p "$MODULE" >module.dump
"$OBJDUMP" -p "$KERNEL" >kernel.dump

field() { sed -n "s/^$2[[:space:]]*//p" "$1" | head -1; }

# Export directory of the module.
[ "$(field module.dump 'Name' | awk '{print $2}')" = vexclip.dll ] || say "module name is not vexclip.dll"
[ "$(field module.dump 'Ordinal Base')" = 1 ] || say "ordinal base is not 1"
[ "$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' module.dump | head -1)" = 00000066 ] \
  || say "export address table does not have 102 slots"

# The used slots, as ordinal, and the named entries, as slot:name.
used=$(awk '/^Export Address Table --/{on=1;next} on&&/^$/{on=0} on&&/Export RVA/{gsub(/[][]/," ");print $3}' module.dump | tr '\n' ' ')
[ "$used" = "1 100 101 102 " ] || say "used export slots are '$used', not '1 100 101 102'"
names=$(awk '/^\[Ordinal\/Name Pointer\] Table/{on=1;next} on&&/^$/{on=0} on{gsub(/[][]/," ");print $1 ":" $2}' module.dump | sort | tr '\n' ' ')
[ "$names" = "0:DllMain 100:fltLoad 101:fltSave 99:fltInfo " ] || say "exported names are '$names'"

# Imported DLLs and, for the kernel, what is imported from it.
imports() {
  awk '/DLL Name:/{dll=$3;print "dll " dll;next}
       dll!=""&&/^[[:space:]]*[0-9a-f]+[[:space:]]+[0-9]+[[:space:]]/{print "sym " dll " " $2 " " $3}
       /^$/{dll=""}' "$1"
}
imports module.dump >module.imports
for dll in $(awk '$1=="dll"{print $2}' module.imports); do
  case " $SYSTEM_DLLS VEXKERN.dll " in
    *" $dll "*) ;;
    *) say "vexclip.dll imports $dll" ;;
  esac
done
grep -q '^dll VEXKERN.dll$' module.imports || say "vexclip.dll does not import VEXKERN.dll"
kernel_named=$(awk '$1=="sym"&&$2=="VEXKERN.dll"&&$4!="<none>"' module.imports)
[ -z "$kernel_named" ] || say "kernel operations imported by name: $kernel_named"
kernel_used=$(awk '$1=="sym"&&$2=="VEXKERN.dll"{print $3}' module.imports | sort -n | tr '\n' ' ')
[ "$kernel_used" = "$KERNEL_ORDINALS " ] || say "kernel ordinals imported are '$kernel_used'"

# The kernel's exports and imports.
kernel_slots=$(awk '/^Export Address Table --/{on=1;next} on&&/^$/{on=0} on&&/Export RVA/{gsub(/[][]/," ");print $3}' kernel.dump | tr '\n' ' ')
[ "$kernel_slots" = "$KERNEL_ORDINALS " ] || say "VEXKERN.dll exports the ordinals '$kernel_slots'"
for name in KrnFileOpen KrnFileClose KrnFileRead KrnFileSeek KrnFileWrite KrnMemAlloc KrnMemFree \
  KrnCreatePalette KrnCreateBitmap KrnFillBitmap KrnCreateBitmapDC KrnDeleteBitmapDC KrnFreeBitmap KrnGetBitmapRow; do
  grep -q "\] $name\$" kernel.dump || say "VEXKERN.dll does not export $name by name"
done
imports kernel.dump >kernel.imports
for dll in $(awk '$1=="dll"{print $2}' kernel.imports); do
  case " $SYSTEM_DLLS " in
    *" $dll "*) ;;
    *) say "VEXKERN.dll imports $dll" ;;
  esac
done

[ $fail -eq 0 ] && echo "export and import tables as required"
exit $fail
