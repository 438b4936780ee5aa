#!/usr/bin/env bash
# Builds the eight libraries tumble.exe runs on as DLLs for 64-bit Windows,
# with Debian's mingw-w64, from the tarballs that sources.txt lists, into
# OUT/prefix: bin/ the DLLs, lib/ their import libraries and pkg-config files,
# include/, and share/licences/ each library's licence headed by its version,
# repository and commit, with dlls.txt saying which library made which DLL.
#   packaging/windows/libraries.sh SOURCES_DIR OUT
#   packaging/windows/libraries.sh --verify SOURCES_DIR
# A tarball that is missing or not the listed bytes is refused by name, before
# anything is installed or built (--verify does only that). The prefix is
# kept while the tarballs, this script, sources.txt and the Debian packages of
# the compilers and autotools stay the same; otherwise every library is built
# afresh. Each build's output goes to OUT/logs/NAME.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/setup.sh"
list=$here/sources.txt
host=x86_64-w64-mingw32

# The listed libraries, one "name version tarball sha256 repository commit
# licence" line each.
libraries() {
    grep -v '^\s*\(#\|$\)' "$list"
}

verify() {
    local dir=$1 bad=() name version tarball sha256 rest
    if [ ! -d "$dir" ]; then
        echo "package: $dir, the folder of the Windows libraries' tarballs, does not exist" >&2
        exit 1
    fi
    while read -r name version tarball sha256 rest; do
        if [ ! -f "$dir/$tarball" ]; then
            bad+=("$tarball is missing")
        elif [ "$(sha256sum <"$dir/$tarball" | cut -d ' ' -f 1)" != "$sha256" ]; then
            bad+=("$tarball is not the listed one (its sha256 differs)")
        fi
    done < <(libraries)
    if [ ${#bad[@]} -gt 0 ]; then
        local IFS=';'
        echo "package: in $dir, against packaging/windows/sources.txt:${bad[*]/#/ }" >&2
        exit 1
    fi
}

if [ "${1:-}" = --verify ] && [ $# -eq 2 ]; then
    verify "$2"
    exit 0
fi
if [ $# -ne 2 ]; then
    echo "usage: $0 SOURCES_DIR OUT | --verify SOURCES_DIR" >&2
    exit 2
fi
sources=$(realpath "$1")
out=$(realpath -m "$2")
verify "$sources"

# The win32-threads compiler, named so the alternatives' choice cannot change
# it: the libraries use Win32 threads of their own, and its run time needs no
# libwinpthread-1.dll.
install_packages gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
    autoconf automake libtool make pkgconf dpkg-dev
export CC=$host-gcc-win32 AR=$host-ar RANLIB=$host-ranlib NM=$host-nm STRIP=$host-strip \
    OBJDUMP=$host-objdump DLLTOOL=$host-dlltool WINDRES=$host-windres RC=$host-windres

key=$( {
    cat "$0" "$list"
    libraries | while read -r name version tarball rest; do sha256sum <"$sources/$tarball"; done
    dpkg-query -W gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
        autoconf automake libtool
} | sha256sum | cut -d ' ' -f 1)
stamp=$out/libraries.stamp
prefix=$out/prefix
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$key" ] && [ -d "$prefix" ]; then
    exit 0
fi

rm -rf "$out/src" "$out/logs" "$prefix" "$stamp"
mkdir -p "$out/src" "$out/logs" "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/share/licences"
build=$(dpkg-architecture -qDEB_BUILD_GNU_TYPE)
jobs=$(nproc)
# The prefix's headers, libraries and pkg-config files only: never the build
# machine's, nor the mingw-w64 zlib Debian may have put into the toolchain's
# own folders. The source folders' paths are left out of what is compiled
# (__FILE__), and the DLLs carry no link time: built anywhere, at any time,
# they are the same bytes.
export CPPFLAGS="-I$prefix/include"
export CFLAGS="-O2 -ffile-prefix-map=$out/src=."
export LDFLAGS="-L$prefix/lib -L$prefix/lib/windows -Wl,--no-insert-timestamp"
# GNU ld orders a binary's import tables by the path of each import library
# as it found it: found in the toolchain's folder, Windows' own would come
# before or after the prefix's depending on where the tree lies (/home sorts
# before /usr, /work after). Found through links in the prefix instead
# (lib/windows/, searched after lib/), they always come after.
mkdir "$prefix/lib/windows"
ln -s "$(dirname "$("$CC" -print-file-name=libkernel32.a)")"/lib*.a "$prefix/lib/windows/"
export PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export SDL_CONFIG=$prefix/bin/sdl-config
export LC_ALL=C TZ=UTC

configure_and_install() {
    ./configure --build="$build" --host="$host" --prefix="$prefix" --disable-static "$@"
    make -j "$jobs"
    make install
}

build_zlib() {
    # zlib's own makefile for MinGW makes the DLL under its usual name, zlib1.dll.
    local flags=(PREFIX="$host-" CC="$CC" CFLAGS="$CFLAGS -Wall" LDFLAGS="$LDFLAGS"
        SHARED_MODE=1 BINARY_PATH="$prefix/bin" INCLUDE_PATH="$prefix/include" LIBRARY_PATH="$prefix/lib")
    make -f win32/Makefile.gcc -j "$jobs" "${flags[@]}" zlib1.dll libz.a
    make -f win32/Makefile.gcc "${flags[@]}" prefix="$prefix" install
}
build_libpng() {
    configure_and_install --disable-tools --disable-tests
}
build_libogg() {
    ./autogen.sh
    configure_and_install
}
build_libvorbis() {
    ./autogen.sh
    configure_and_install --disable-docs --disable-examples
}
build_SDL() {
    # Its defaults: the windib and DirectX drivers, and SDLmain's redirection
    # of standard output and error into stdout.txt and stderr.txt beside the
    # program, where tumble's lines are to be found. Its assembly blitters
    # are left out, whether or not this machine has nasm.
    ./autogen.sh
    configure_and_install --disable-nasm
}
build_SDL_image() {
    # PNG only, with libpng linked, not loaded at run time: the DLL names it
    # as an import, and no other decoder sees the user's file.
    configure_and_install --disable-sdltest --enable-png --disable-png-shared \
        --disable-bmp --disable-gif --disable-jpg --disable-jpg-shared --disable-lbm --disable-pcx \
        --disable-pnm --disable-tga --disable-tif --disable-tif-shared --disable-xcf --disable-xpm \
        --disable-xv --disable-webp --disable-webp-shared --disable-imageio
}
build_SDL_mixer() {
    # Ogg Vorbis only, through libvorbisfile linked, not loaded at run time.
    configure_and_install --disable-sdltest --enable-music-ogg --disable-music-ogg-shared \
        --disable-music-ogg-tremor --disable-music-cmd --disable-music-wave \
        --disable-music-mod --disable-music-mod-shared --disable-music-mod-modplug \
        --disable-music-midi --disable-music-timidity-midi --disable-music-native-midi \
        --disable-music-fluidsynth-midi --disable-music-fluidsynth-shared \
        --disable-music-flac --disable-music-flac-shared \
        --disable-music-mp3 --disable-music-mp3-shared --disable-music-mp3-mad-gpl
}
build_SDL_gfx() {
    # Its MMX code is 32-bit assembly.
    configure_and_install --disable-sdltest --disable-mmx
}

while read -r name version tarball sha256 repository commit licence; do
    tree=$out/src/${tarball%.tar.gz}
    echo "Building $name $version for Windows (log: $out/logs/$name.log)" >&2
    tar -C "$out/src" --no-same-owner -xzf "$sources/$tarball"
    before=$(cd "$prefix/bin" && ls ./*.dll 2>/dev/null || true)
    # Dated by its commit, as git archive dated every file in the tarball.
    if ! (cd "$tree" && SOURCE_DATE_EPOCH=$(stat -c %Y "$licence") "build_$name") >"$out/logs/$name.log" 2>&1; then
        tail -n 30 "$out/logs/$name.log" >&2
        echo "package: building $name for Windows failed; its log is $out/logs/$name.log" >&2
        exit 1
    fi
    comm -13 <(echo "$before") <(cd "$prefix/bin" && ls ./*.dll) | sed "s|^\./\(.*\)|\1 $name-$version|" \
        >>"$prefix/share/licences/dlls.txt"
    {
        echo "$name $version"
        echo "Built for tumble from $repository at commit $commit."
        echo "Its licence, the file $licence in that tree:"
        echo
        cat "$tree/$licence"
    } >"$prefix/share/licences/$name-$version.txt"
done < <(libraries)
echo "$key" >"$stamp"
