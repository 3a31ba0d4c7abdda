#!/bin/sh
# Writes the two sample images: 512 bytes each, made here from nothing else.
set -eu
cd "$(dirname "$0")"
# Bytes 16 to 31: the signature that GBDK's start-up code puts there.
{ head -c 16 /dev/zero; printf '\200\100\040\020\010\004\002\001\001\002\004\010\020\040\100\200'; head -c 480 /dev/zero; } > gbdk.gb
head -c 512 /dev/zero | tr '\0' '\377' > asm.gb
