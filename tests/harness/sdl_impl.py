"""Which SDL 1.2 implementation a libSDL-1.2.so.0 is, told by the version it
reports itself (SDL_Linked_Version): 1.2.15 is the classic SDL 1.2, 1.2.50 and
later the one built on SDL2 (sdl12-compat). That one runs on whatever
libSDL2-2.0.so.0 the system has: SDL2 itself (Debian 12 and 13), or
sdl2-compat, a layer over SDL3 (Debian after 13, Fedora from 42, Arch).

  sdl_impl.py FOLDER          prints "KIND VERSION PATH" for the
                              libSDL-1.2.so.0 in FOLDER (PATH resolved), and
                              for the SDL2-based one what it runs on ("over
                              SDL2 2.26.5", "over SDL2 2.32.74 over SDL3
                              3.4.18"), or fails with one line on stderr
  sdl_impl.py --skip REASON   prints "SKIP: REASON" and exits with SKIP_CODE:
                              the stand-in CTest runs for a test that cannot
                              run here by design (an implementation that no
                              package provides here, a build without it)
  sdl_impl.py --missing REASON
                              the same for a test whose library or tool ./test
                              provides: under CI=true it fails instead, since
                              then the install step is what broke
"""
import ctypes
import os
import subprocess
import sys

SKIP_CODE = 77
IMPLS = ('classic', 'compat')
COMPAT_FROM = (1, 2, 50)  # sdl12-compat numbers its releases from 1.2.50 on
NAMES = {'classic': 'the classic SDL 1.2', 'compat': 'the SDL2-based SDL 1.2 (sdl12-compat)'}


def kind(version):
    """'classic' or 'compat' for a version tuple or a text like '1.2.68'."""
    if isinstance(version, str):
        version = tuple(int(n) for n in version.split('.'))
    return 'compat' if tuple(version) >= COMPAT_FROM else 'classic'


def library(folder):
    """The resolved path of the libSDL-1.2.so.0 in folder."""
    return os.path.realpath(os.path.join(folder, 'libSDL-1.2.so.0'))


class _Version(ctypes.Structure):
    _fields_ = [('major', ctypes.c_uint8), ('minor', ctypes.c_uint8), ('patch', ctypes.c_uint8)]


def _linked_version(path):
    lib = ctypes.CDLL(path)
    lib.SDL_Linked_Version.restype = ctypes.POINTER(_Version)
    v = lib.SDL_Linked_Version().contents
    return v.major, v.minor, v.patch


def _sdl2_stack():
    """The versions of the system's libSDL2-2.0.so.0, loaded as sdl12-compat
    loads it, and of the libSDL3 it brought in (sdl2-compat loads SDL3 as it
    is loaded itself), as texts; the second None over SDL2 itself."""
    lib = ctypes.CDLL('libSDL2-2.0.so.0')
    v = _Version()
    lib.SDL_GetVersion(ctypes.byref(v))
    sdl3 = None
    with open('/proc/self/maps') as f:
        mapped = [line.split()[-1] for line in f if 'libSDL3.so' in line]
    if mapped:
        n = ctypes.CDLL(mapped[0]).SDL_GetVersion()  # SDL3 counts it as one int
        sdl3 = f'{n // 1000000}.{n // 1000 % 1000}.{n % 1000}'
    return f'{v.major}.{v.minor}.{v.patch}', sdl3


def stack():
    """What the SDL2-based SDL 1.2 runs on here: 'SDL2', or 'SDL3' where the
    system's SDL2 is sdl2-compat over SDL3."""
    return 'SDL3' if _child('--sdl2-stack').split()[1:] else 'SDL2'


def _child(*args):
    """This file run with args in a child process, so that the caller never
    has an SDL loaded; its output."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), *args],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f'cannot ask {args[-1]}: {done.stderr.strip()}')
    return done.stdout.strip()


def version(path):
    """The version the library at path reports, as text, asked in a child
    process so that the caller never has an SDL loaded."""
    done = subprocess.run([sys.executable, os.path.abspath(__file__), '--version-of', path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f'cannot ask {path} its version: {done.stderr.strip()}')
    return done.stdout.strip()


def main(args):
    if len(args) == 2 and args[0] in ('--skip', '--missing'):
        if args[0] == '--missing' and os.environ.get('CI', '').lower() == 'true':
            print(f'FAIL: {args[1]} (CI=true: not skipped)', flush=True)
            return 1
        print(f'SKIP: {args[1]}', flush=True)
        return SKIP_CODE
    if len(args) == 2 and args[0] == '--version-of':
        print('.'.join(map(str, _linked_version(args[1]))))
        return 0
    if args == ['--sdl2-stack']:
        print(*filter(None, _sdl2_stack()))
        return 0
    if len(args) != 1:
        print(__doc__, file=sys.stderr)
        return 2
    path = library(args[0])
    if not os.path.isfile(path):
        print(f'no libSDL-1.2.so.0 in {args[0]}', file=sys.stderr)
        return 1
    try:
        v = version(path)
    except RuntimeError as e:
        print(e, file=sys.stderr)
        return 1
    under = ''
    if kind(v) == 'compat':
        versions = _child('--sdl2-stack').split()
        under = ' over ' + ' over '.join(f'SDL{n} {ver}' for n, ver in zip((2, 3), versions))
    print(kind(v), v, path + under)
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
