#!/usr/bin/env bash
# Signs one Windows executable in place with Authenticode. The certificate comes from the
# environment: KESTROVA_SIGN_PFX (a .pfx file), KESTROVA_SIGN_PASSWORD (its password, may be
# empty) and, when set, KESTROVA_SIGN_TIMESTAMP_URL (an RFC 3161 time-stamp server).
# Usage: sign.sh EXE. Only options that osslsigncode 2.5 (Debian 12) and 2.9 both have.
set -euo pipefail
exe="$1"
signed="$exe.signed"
trap 'rm -f "$signed"' EXIT

args=(sign -pkcs12 "$KESTROVA_SIGN_PFX" -h sha256 -n "Kestrova control helper")
stamp="not time-stamped: KESTROVA_SIGN_TIMESTAMP_URL not set"
if [[ -n "${KESTROVA_SIGN_TIMESTAMP_URL:-}" ]]; then
  # Keeps the signature valid after the certificate expires.
  args+=(-ts "$KESTROVA_SIGN_TIMESTAMP_URL")
  stamp="time-stamped by $KESTROVA_SIGN_TIMESTAMP_URL"
fi
if [[ -n "${KESTROVA_SIGN_PASSWORD:-}" ]]; then
  # The password goes through a pipe on descriptor 3, so no command line and no file holds it.
  # osslsigncode refuses an empty one there; without -readpass it tries the empty password.
  osslsigncode "${args[@]}" -readpass /dev/fd/3 -in "$exe" -out "$signed" \
    3< <(printf '%s' "$KESTROVA_SIGN_PASSWORD")
else
  osslsigncode "${args[@]}" -in "$exe" -out "$signed"
fi
chmod --reference="$exe" "$signed"
mv "$signed" "$exe"
echo "release: signed $(basename "$exe"), $stamp"
