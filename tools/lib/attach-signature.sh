#!/bin/sh
# attach-signature.sh <signatures folder> <file>: a VALDENNE_SIGN_COMMAND that, instead of
# signing, attaches the signature that a published artefact carries (extracted by
# tools/check-published): program.sig to Valdenne.exe, installer.sig to the installer
# (*-setup.exe), uninstaller.sig to the uninstaller (makensis names it as it likes). If
# the build's bytes are the published ones, the result is the published file.
set -eu
folder=$1
file=$2
case $(basename "$file") in
  Valdenne.exe) signature=program ;;
  *-setup.exe) signature=installer ;;
  *) signature=uninstaller ;;
esac
rm -f "$file.attached"
# osslsigncode reports a chain it can't verify (the publisher's root is Windows', not
# Debian's) as a failure, yet attaches; whether the bytes match is decided by comparing.
osslsigncode attach-signature -sigin "$folder/$signature.sig" -in "$file" \
  -out "$file.attached" >"$file.attach.log" 2>&1 || true
if [ ! -f "$file.attached" ]; then
  cat "$file.attach.log" >&2
  echo "attach-signature.sh: could not attach $signature.sig to $file" >&2
  exit 1
fi
rm -f "$file.attach.log"
mv "$file.attached" "$file"
