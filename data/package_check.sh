#!/usr/bin/env bash
# Builds the Debian package from the existing build tree (cpack packages what the install
# rules install; nothing is compiled here) and checks it: lintian finds no error, the
# dependencies were computed, and the files a desktop needs are in it.
set -euo pipefail
build_dir=$1
app_id=$2
package=$3

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cpack -G DEB --config "$build_dir/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1 || {
  cat "$out/cpack.log" >&2
  exit 1
}
shopt -s nullglob
debs=("$out"/"$package"_*.deb)
((${#debs[@]} == 1)) || { echo "expected one $package package in $out" >&2; ls -l "$out" >&2; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

# Errors fail the check; warnings and notes are shown for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb"

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# Computed by dpkg-shlibdeps from the executable: the web view and the C library at least.
for lib in libwebkit2gtk-4.1-0 libgtk-3-0 libc6; do
  [[ ",$depends" == *", $lib"* || ",$depends" == *",$lib"* ]] || { echo "Depends lacks $lib" >&2; exit 1; }
done

root="$out/root"
dpkg-deb -x "$deb" "$root"
status=0
for f in usr/bin/ostrane-gui \
         "usr/share/applications/$app_id.desktop" \
         "usr/share/icons/hicolor/scalable/apps/$app_id.svg" \
         "usr/share/metainfo/$app_id.metainfo.xml" \
         "usr/share/doc/$package/copyright" \
         "usr/share/doc/$package/changelog.gz" \
         usr/share/man/man1/ostrane-gui.1.gz; do
  [[ -s "$root/$f" ]] || { echo "missing from the package: $f" >&2; status=1; }
done
[[ -x "$root/usr/bin/ostrane-gui" ]] || { echo "not executable: usr/bin/ostrane-gui" >&2; status=1; }
# Nothing but the program's own files: no build or test leftovers.
unexpected=$(cd "$root" && find . -type f | sed 's|^\./||' | grep -v -E \
  "^usr/bin/ostrane-gui$|^usr/share/man/man1/ostrane-gui\.1\.gz$|^usr/share/(applications|metainfo|icons/hicolor/scalable/apps)/$app_id\.|^usr/share/doc/$package/" || true)
[[ -z "$unexpected" ]] || { echo "unexpected files in the package:" >&2; echo "$unexpected" >&2; status=1; }
# The installed program answers --help and --version as every command-line program does.
help=$("$root/usr/bin/ostrane-gui" --help) || { echo "--help failed" >&2; status=1; }
[[ "$help" == usage:* ]] || { echo "--help printed no usage: $help" >&2; status=1; }
version=$("$root/usr/bin/ostrane-gui" --version) || { echo "--version failed" >&2; status=1; }
[[ "$version" == *"$(dpkg-deb -f "$deb" Version)"* ]] || { echo "--version: $version" >&2; status=1; }
((status == 0)) || exit "$status"
echo "package $(basename "$deb") is complete"
