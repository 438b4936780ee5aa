#!/usr/bin/env bash
# Builds the eight libraries tumble.exe runs on as DLLs for 64-bit Windows,
# with Debian's mingw-w64, from the tarballs that sources.txt lists, into
# OUT/prefix: bin/ the DLLs, lib/ their import libraries and pkg-config files,
# include/, and share/licences/ each library's licence headed by its version,
# repository and commit, with dlls.txt saying which library made which DLL.
#   packaging/windows/libraries.sh SOURCES_DIR OUT
#   packaging/windows/libraries.sh --fuzz SOURCES_DIR OUT
#   packaging/windows/libraries.sh --verify SOURCES_DIR
# --fuzz builds the same libraries with the same choices natively, as static
# libraries, with clang, AddressSanitizer and libFuzzer's coverage, for the
# fuzz targets (tests/file_guards_fuzz.cpp): what the zip ships, watched as
# closely as tumble's own code. SDL has only its dummy video and audio drivers
# there. TUMBLE_LIBRARY_LIST names a list to build in place of sources.txt.
# A tarball that is missing or not the listed bytes is refused by name, before
# anything is installed or built (--verify does only that). The prefix is
# kept while the tarballs, this script, sources.txt and the Debian packages of
# the compilers and autotools stay the same; otherwise every library is built
# afresh. Each build's output goes to OUT/logs/NAME.log.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/setup.sh"
list=${TUMBLE_LIBRARY_LIST:-$here/sources.txt}
host=x86_64-w64-mingw32
fuzz=false
if [ "${1:-}" = --fuzz ]; then
    fuzz=true
    shift
fi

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
    echo "usage: $0 [--fuzz] SOURCES_DIR OUT | --verify SOURCES_DIR" >&2
    exit 2
fi
sources=$(realpath "$1")
out=$(realpath -m "$2")
verify "$sources"

if $fuzz; then
    install_packages clang autoconf automake libtool make pkgconf dpkg-dev
    clang_version=$(clang --version | sed -n 's/.*clang version \([0-9]*\).*/\1/p')
    install_packages "libclang-rt-$clang_version-dev"
    export CC=clang
    toolchain=("clang-$clang_version" "libclang-rt-$clang_version-dev")
else
    # The win32-threads compiler, named so the alternatives' choice cannot
    # change it: the libraries use Win32 threads of their own, and its run
    # time needs no libwinpthread-1.dll.
    install_packages gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev \
        autoconf automake libtool make pkgconf dpkg-dev
    export CC=$host-gcc-win32 AR=$host-ar RANLIB=$host-ranlib NM=$host-nm STRIP=$host-strip \
        OBJDUMP=$host-objdump DLLTOOL=$host-dlltool WINDRES=$host-windres RC=$host-windres
    toolchain=(gcc-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev)
fi

key=$( {
    cat "$0" "$list"
    echo "fuzz=$fuzz"
    libraries | while read -r name version tarball rest; do sha256sum <"$sources/$tarball"; done
    dpkg-query -W "${toolchain[@]}" autoconf automake libtool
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
export CPPFLAGS="-I$prefix/include"
if $fuzz; then
    # Instrumented as the targets are, static so that nothing of Debian's
    # same-named libraries can take their place at run time. The configure
    # scripts' test programs leak: leak reports would fail them.
    export CFLAGS="-g -O1 -fno-omit-frame-pointer -fsanitize=address,fuzzer-no-link"
    export LDFLAGS="-L$prefix/lib -fsanitize=address,fuzzer-no-link"
    export ASAN_OPTIONS=detect_leaks=0
    platform=(--disable-shared --enable-static)
    # Debian's -dev packages would bring their drivers in: each is named.
    sdl_drivers=(--disable-video-x11 --disable-dga --disable-video-fbcon --disable-video-directfb
        --disable-video-ggi --disable-video-svga --disable-video-aalib --disable-video-caca
        --disable-video-opengl --disable-input-tslib --disable-oss --disable-alsa --disable-esd
        --disable-sndio --disable-pulseaudio --disable-arts --disable-nas --disable-diskaudio
        --disable-joystick --disable-cdrom)
else
    # The prefix's headers, libraries and pkg-config files only: never the
    # build machine's, nor the mingw-w64 zlib Debian may have put into the
    # toolchain's own folders. The source folders' paths are left out of what
    # is compiled (__FILE__), and the DLLs carry no link time: built anywhere,
    # at any time, they are the same bytes.
    export CFLAGS="-O2 -ffile-prefix-map=$out/src=."
    export LDFLAGS="-L$prefix/lib -L$prefix/lib/windows -Wl,--no-insert-timestamp"
    platform=(--build="$build" --host="$host" --disable-static)
    # Its defaults: the windib and DirectX drivers.
    sdl_drivers=()
    # GNU ld orders a binary's import tables by the path of each import
    # library as it found it: found in the toolchain's folder, Windows' own
    # would come before or after the prefix's depending on where the tree lies
    # (/home sorts before /usr, /work after). Found through links in the prefix
    # instead (lib/windows/, searched after lib/), they always come after.
    mkdir "$prefix/lib/windows"
    ln -s "$(dirname "$("$CC" -print-file-name=libkernel32.a)")"/lib*.a "$prefix/lib/windows/"
fi
export PKG_CONFIG=pkg-config PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig PKG_CONFIG_PATH=
export SDL_CONFIG=$prefix/bin/sdl-config
export LC_ALL=C TZ=UTC

configure_and_install() {
    ./configure --prefix="$prefix" "${platform[@]}" "$@"
    make -j "$jobs"
    make install
}

build_zlib() {
    if $fuzz; then
        ./configure --prefix="$prefix" --static
        make -j "$jobs" install
        return
    fi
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
    # On Windows SDLmain's redirection of standard output and error into
    # stdout.txt and stderr.txt beside the program, where tumble's lines are
    # to be found. Its assembly blitters are left out, whether or not this
    # machine has nasm.
    ./autogen.sh
    configure_and_install --disable-nasm "${sdl_drivers[@]}"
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

what="for Windows"
$fuzz && what="instrumented, for the fuzz targets"
while read -r name version tarball sha256 repository commit licence; do
    tree=$out/src/${tarball%.tar.gz}
    echo "Building $name $version $what (log: $out/logs/$name.log)" >&2
    tar -C "$out/src" --no-same-owner -xzf "$sources/$tarball"
    before=$(cd "$prefix/bin" && ls ./*.dll 2>/dev/null || true)
    # Dated by its commit, as git archive dated every file in the tarball.
    if ! (cd "$tree" && SOURCE_DATE_EPOCH=$(stat -c %Y "$licence") "build_$name") >"$out/logs/$name.log" 2>&1; then
        tail -n 30 "$out/logs/$name.log" >&2
        echo "package: building $name $what failed; its log is $out/logs/$name.log" >&2
        exit 1
    fi
    $fuzz && continue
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
