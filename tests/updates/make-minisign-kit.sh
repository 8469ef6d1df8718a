#!/bin/sh
# Signs a made-up installer with Debian's minisign, the way a publisher signs
# a release: a key pair without a password, a second key pair that signs the
# same file, and a signature in the legacy (not prehashed) form. The update
# tests read what it leaves in <folder>.
set -eu
dir=$1
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -G -W -p other.pub -s other.sec >/dev/null
# Large enough to come in many pieces, with every byte value in it.
head -c 700000 /dev/urandom >installer.exe
minisign -S -s key.sec -m installer.exe -x installer.minisig -t "Mirevo test installer" >/dev/null
minisign -S -l -s key.sec -m installer.exe -x legacy.minisig -t "Mirevo test installer" >/dev/null
minisign -S -s other.sec -m installer.exe -x other.minisig -t "Mirevo test installer" >/dev/null
# The configuration holds a public key, and the manifest a signature file, in Base64.
for f in key.pub other.pub installer.minisig legacy.minisig other.minisig; do
  base64 -w0 "$f" >"$f.b64"
done
