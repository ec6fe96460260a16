#!/usr/bin/env bash
# Rebuilds spa.traineddata.gz and modelo.json from Debian's tesseract-ocr-spa data.
# The output is reproducible (gzip -n: no name or time stamp), so running it again
# on the same package version leaves both files unchanged.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
package=tesseract-ocr-spa
model=/usr/share/tesseract-ocr/5/tessdata/spa.traineddata

if [ ! -f "$model" ]; then
  echo "Falta $model: instala el paquete $package." >&2
  exit 1
fi
version="$(dpkg-query -W -f='${Version}' "$package")"

gzip -9 -n -c "$model" > "$here/spa.traineddata.gz.tmp"
mv "$here/spa.traineddata.gz.tmp" "$here/spa.traineddata.gz"
sha="$(sha256sum "$here/spa.traineddata.gz" | cut -d' ' -f1)"

cat > "$here/modelo.json" <<JSON
{
  "language": "spa",
  "source": "Debian $package $version (tessdata_fast, https://github.com/tesseract-ocr/tessdata_fast)",
  "sha256": "$sha",
  "license": "Apache-2.0"
}
JSON
echo "spa.traineddata.gz: $sha" >&2
