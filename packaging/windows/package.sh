#!/usr/bin/env bash
# Makes tumble for 64-bit Windows: builds the libraries from the tarballs in
# SOURCES_DIR (libraries.sh), then tumble.exe from the release tarball with
# Debian's mingw-w64, and stages it with every DLL it needs, the default
# picture and music, the licences and a README; zips that folder into
# build/tumble-<version>-windows-x86_64.zip and makes the installer of the same
# files, build/tumble-<version>-windows-x86_64-setup.exe, with Debian's makensis
# (tumble.nsi). Prints the installer's path, then the zip's, last.
#   packaging/windows/package.sh SOURCES_DIR     (./package --windows SOURCES_DIR)
# Made twice, each is the same bytes: the binaries, files and entries are
# dated by the release (CHANGELOG.md's newest entry), in name order, with
# fixed permissions and no extra attributes.
set -euo pipefail
if [ $# -ne 1 ]; then
    echo "usage: ./package --windows SOURCES_DIR" >&2
    exit 2
fi
sources=$(realpath -m "$1")
cd "$(dirname "$0")/../.."
. scripts/setup.sh
here=packaging/windows
host=x86_64-w64-mingw32
out=$PWD/build/windows

"$here/libraries.sh" --verify "$sources"
# The asset tool is built for this machine (g++, libpng, libvorbis), the rest
# for Windows.
install_packages g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 cmake make pkgconf \
    g++ libpng-dev libvorbis-dev zip dos2unix nsis
"$here/libraries.sh" "$sources" "$out"
prefix=$out/prefix

tarball=$(./release)
version=$(sed -n 's/^project(tumble VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)
date=$(sed -n '0,/^## /s/^## .* (\([0-9-]*\))$/\1/p' CHANGELOG.md)
export SOURCE_DATE_EPOCH=$(date -u -d "$date 00:00:00" +%s) TZ=UTC LC_ALL=C
umask 022

# tumble.exe, from the release as a user would build it. Only the Windows
# system DLLs and the libraries' are left for it to import: the C++ run time
# is linked in. Windows' import libraries are taken from the prefix's links to
# them, as libraries.sh does, so that the import table's order does not
# depend on where the tree lies.
echo "Building tumble $version for Windows (log: $out/logs/tumble.log)" >&2
rm -rf "$out/tumble"
mkdir -p "$out/tumble"
tar -C "$out/tumble" -xzf "$tarball"
tree=$out/tumble/tumble-$version
if ! {
    cmake -S "$tree" -B "$out/tumble/build" -DCMAKE_TOOLCHAIN_FILE="$PWD/$here/$host.cmake" \
        -DTUMBLE_WINDOWS_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
        -DCMAKE_CXX_FLAGS="-ffile-prefix-map=$tree=." \
        -DCMAKE_EXE_LINKER_FLAGS="-static-libgcc -static-libstdc++ -L$prefix/lib/windows -Wl,--no-insert-timestamp" &&
        cmake --build "$out/tumble/build" -j "$(nproc)"
} >"$out/logs/tumble.log" 2>&1; then
    tail -n 30 "$out/logs/tumble.log" >&2
    echo "package: building tumble for Windows failed; its log is $out/logs/tumble.log" >&2
    exit 1
fi

name=tumble-$version-windows-x86_64
stage=$out/zip
folder=$stage/$name
rm -rf "$stage"
mkdir -p "$folder/licences"

# Windows' own DLLs, on every Windows tumble runs on: never bundled.
declare -A seen=()
for dll in advapi32 comctl32 comdlg32 gdi32 imm32 kernel32 msvcrt ole32 oleaut32 shell32 user32 version \
    winmm ws2_32; do
    seen[$dll.dll]=system
done
# Strip reads SOURCE_DATE_EPOCH for the time stamp it writes into the header.
bundle() {
    "$host-strip" "$2" -o "$folder/$(basename "$1")" "$1"
}
licence_text() {
    unix2dos -q <"$1" >"$folder/licences/$2.txt"
}

bundle "$out/tumble/build/tumble.exe" --strip-all
# Every DLL that tumble.exe imports, and theirs: one the libraries' prefix
# built, else one of Windows' own; anything else (the compiler's run time is
# linked in) is an error.
queue=(tumble.exe)
while [ ${#queue[@]} -gt 0 ]; do
    binary=${queue[0]}
    queue=("${queue[@]:1}")
    while read -r dll; do
        lower=${dll,,}
        [ -n "${seen[$lower]:-}" ] && continue
        seen[$lower]=bundled
        built=$(find "$prefix/bin" -maxdepth 1 -iname "$dll" | head -n 1)
        if [ -z "$built" ]; then
            echo "package: $binary imports $dll, which is neither one of Windows' own DLLs nor built in $prefix" >&2
            exit 1
        fi
        bundle "$built" --strip-unneeded
        library=$(awk -v dll="$(basename "$built")" '$1 == dll { print $2 }' "$prefix/share/licences/dlls.txt")
        licence_text "$prefix/share/licences/$library.txt" "$library"
        queue+=("$(basename "$built")")
    done < <("$host-objdump" -p "$folder/$binary" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

cp "$out/tumble/build/run/tavrin.png" "$out/tumble/build/run/tavrin.ogg" "$folder/"
unix2dos -q <"$tree/LICENSE" >"$folder/LICENSE.txt"
sed "s/@VERSION@/$version/" "$here/README.txt" | unix2dos -q >"$folder/README.txt"

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$folder"/*.exe "$folder"/*.dll
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
zip=build/$name.zip
rm -f "$zip"
(cd "$stage" && find "$name" | sort | zip -q -X -9 "$OLDPWD/$zip" -@)

# The installer holds the same files. makensis is given them one by one, in
# name order: its own walk of a folder (File /r) takes them in the order the
# file system lists them. The uninstaller removes the same list.
echo "Making the installer (log: $out/logs/setup.log)" >&2
files=$out/setup/files.nsh
rm -rf "$out/setup"
mkdir -p "$out/setup"
windows_path() {
    local path=${1//\//\\}
    echo "\$INSTDIR${path:+\\$path}"
}
{
    echo '!macro install_files'
    while read -r dir; do
        echo "    SetOutPath \"$(windows_path "$dir")\""
        find "$folder/$dir" -mindepth 1 -maxdepth 1 -type f -printf '%P\n' | sort | while read -r file; do
            echo "    File \"$folder/${dir:+$dir/}$file\""
        done
    done < <(cd "$folder" && find . -type d -printf '%P\n' | sort)
    echo '!macroend'
    echo '!macro remove_files'
    (cd "$folder" && find . -type f -printf '%P\n' | sort) | while read -r file; do
        echo "    Delete \"$(windows_path "$file")\""
    done
    (cd "$folder" && find . -mindepth 1 -type d -printf '%P\n' | sort -r) | while read -r dir; do
        echo "    RMDir \"$(windows_path "$dir")\""
    done
    echo '!macroend'
} >"$files"
setup=build/$name-setup.exe
publisher=$(sed -n 's/^Copyright (c) [0-9, -]* //p' "$tree/LICENSE")
if ! makensis -V2 -WX -DVERSION="$version" -DPUBLISHER="$publisher" -DFILES="$files" \
    -DICON="$out/tumble/build/icons/tumble.ico" -DOUTFILE="$PWD/$setup" "$here/tumble.nsi" >"$out/logs/setup.log" 2>&1; then
    cat "$out/logs/setup.log" >&2
    echo "package: makensis failed; its log is $out/logs/setup.log" >&2
    exit 1
fi
echo "$setup"
echo "$zip"
