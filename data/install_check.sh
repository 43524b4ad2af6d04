#!/usr/bin/env bash
# Installs the build into a throwaway prefix and checks that the desktop sees a complete,
# valid application there: executable, desktop entry, icon and metainfo.
set -euo pipefail
build_dir=$1
app_id=$2

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build_dir" --prefix "$prefix" >/dev/null

status=0
for f in bin/ostrane-gui \
         "share/applications/$app_id.desktop" \
         "share/icons/hicolor/scalable/apps/$app_id.svg" \
         "share/metainfo/$app_id.metainfo.xml"; do
  if [[ ! -s "$prefix/$f" ]]; then
    echo "missing after install: $f" >&2
    status=1
  fi
done
[[ -x "$prefix/bin/ostrane-gui" ]] || { echo "not executable: bin/ostrane-gui" >&2; status=1; }
((status == 0)) || exit "$status"

desktop-file-validate "$prefix/share/applications/$app_id.desktop"
appstreamcli validate --no-net --pedantic "$prefix/share/metainfo/$app_id.metainfo.xml"

# The desktop entry must launch what was installed and name the icon that was installed.
grep -qx "Exec=ostrane-gui" "$prefix/share/applications/$app_id.desktop"
grep -qx "Icon=$app_id" "$prefix/share/applications/$app_id.desktop"
# The metainfo's launchable must be the installed desktop entry.
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" \
  "$prefix/share/metainfo/$app_id.metainfo.xml"
echo "installed and valid: $app_id"
