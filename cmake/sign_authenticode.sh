#!/bin/sh
# sign_authenticode.sh <file>: signs a Windows executable in place with Authenticode
# (SHA-256). The build runs it on Valdenne.exe after linking and makensis on the
# uninstaller and the installer; it reads everything from the environment:
#
#   VALDENNE_SIGN_COMMAND        a command that signs the file named by its last argument in
#                                place (a hardware token, a signing service); or
#   VALDENNE_SIGN_PKCS12         a PKCS#12 file with the certificate and its key, signed
#                                here with osslsigncode, and
#   VALDENNE_SIGN_PASSWORD       that file's password;
#   VALDENNE_SIGN_TIMESTAMP_URL  an RFC 3161 timestamp server (optional).
#
# The password reaches osslsigncode through a pipe: a command line can be read by every
# user of the machine, and the build tool prints the command lines it runs.
set -eu

file=${1:?usage: sign_authenticode.sh <file>}

if [ -n "${VALDENNE_SIGN_COMMAND:-}" ]; then
  sh -c "$VALDENNE_SIGN_COMMAND \"\$1\"" sign "$file"
  exit
fi

: "${VALDENNE_SIGN_PKCS12:?neither VALDENNE_SIGN_COMMAND nor VALDENNE_SIGN_PKCS12 is set}"
if [ -z "${VALDENNE_SIGN_PASSWORD+set}" ]; then
  echo "sign_authenticode.sh: VALDENNE_SIGN_PASSWORD is not set (the password of" \
       "$VALDENNE_SIGN_PKCS12)" >&2
  exit 1
fi
password=$VALDENNE_SIGN_PASSWORD
unset VALDENNE_SIGN_PASSWORD

set -- sign -h sha256 -pkcs12 "$VALDENNE_SIGN_PKCS12" -readpass - -in "$file" -out "$file.signed"
if [ -n "${VALDENNE_SIGN_TIMESTAMP_URL:-}" ]; then
  set -- "$@" -ts "$VALDENNE_SIGN_TIMESTAMP_URL"
fi
rm -f "$file.signed"
if ! printf '%s' "$password" | osslsigncode "$@" >"$file.signing.log" 2>&1; then
  cat "$file.signing.log" >&2
  rm -f "$file.signed" "$file.signing.log"
  echo "sign_authenticode.sh: could not sign $file" >&2
  exit 1
fi
rm -f "$file.signing.log"
mv "$file.signed" "$file"
