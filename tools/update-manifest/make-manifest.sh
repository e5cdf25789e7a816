#!/usr/bin/env bash
# Writes the update manifest for a built package to standard output, four lines:
#   Tachyra update manifest version 1
#   <version of the package, major.minor>
#   <download URL, as given>
#   <SHA-256 of the package>
# Usage: make-manifest.sh PACKAGE.deb https://HOST/PATH/PACKAGE.deb > tachyra_updates.txt
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: $0 PACKAGE.deb DOWNLOAD-URL" >&2
    exit 2
fi
package=$1
url=$2
version=$(dpkg-deb --field "$package" Version)
# The program compares major and minor only; anything else would be misread.
if ! [[ $version =~ ^[0-9]+\.[0-9]+$ ]]; then
    echo "make-manifest.sh: package version '$version' is not major.minor" >&2
    exit 1
fi
# The program reads the URL as one line in encoded form; the installer must come over HTTPS.
if ! [[ $url =~ ^https://[^[:space:]]+$ ]]; then
    echo "make-manifest.sh: the download URL must be https:// without blanks: $url" >&2
    exit 1
fi
digest=$(sha256sum "$package" | cut -d ' ' -f 1)
printf 'Tachyra update manifest version 1\n%s\n%s\n%s\n' "$version" "$url" "$digest"
