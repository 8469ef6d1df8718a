#!/bin/sh
# Signs made-up installers with Debian's minisign, the way a publisher signs
# a release: each installer is named Mirevo-<version>-setup.exe and signed
# with minisign's default trusted comment, which names the file. A key pair
# without a password signs the release of <version> (default 0.1.2200) in
# the prehashed and the legacy form, an older release and a text file; a
# second key pair signs the release too. The update tests read what it
# leaves in <folder>.
#
# Usage: make-minisign-kit.sh <folder> [version]
set -eu
dir=$1
version=${2:-0.1.2200}
older=0.1.2000
installer=Mirevo-$version-setup.exe
older_installer=Mirevo-$older-setup.exe
rm -rf "$dir"
mkdir -p "$dir"
cd "$dir"
minisign -G -W -p key.pub -s key.sec >/dev/null
minisign -G -W -p other.pub -s other.sec >/dev/null
# Large enough to come in many pieces, with every byte value in it.
head -c 700000 /dev/urandom >"$installer"
head -c 600000 /dev/urandom >"$older_installer"
printf 'Mirevo %s: faster start.\n' "$version" >notes.txt
minisign -S -s key.sec -m "$installer" -x installer.minisig >/dev/null
minisign -S -l -s key.sec -m "$installer" -x legacy.minisig >/dev/null
minisign -S -s other.sec -m "$installer" -x other.minisig >/dev/null
minisign -S -s key.sec -m "$older_installer" -x older.minisig >/dev/null
minisign -S -s key.sec -m notes.txt -x notes.minisig >/dev/null
# The configuration holds a public key, and the manifest a signature file, in Base64.
for f in key.pub other.pub installer.minisig legacy.minisig other.minisig older.minisig \
  notes.minisig; do
  base64 -w0 "$f" >"$f.b64"
done
