"""The lines that the libraries under tumble write on its standard error,
each named once: which library writes it, when, and why it is not tumble's.

split() takes them out of what tumble wrote, so that the tests compare
tumble's own lines exactly; whatever matches no entry here stays, and fails
the test that compares. Nothing is dropped silently: a Result keeps them
(library_lines), and each one taken out is reported once, with its library,
when the test file ends. An entry marked wayland holds only for a run on a
Wayland display (WAYLAND_DISPLAY set): under X the same line would be news.
docs/desktops.md says how a user quiets the ones that can be quieted."""
import atexit
import collections
import re
import sys

Known = collections.namedtuple('Known', 'pattern library when why wayland')

KNOWN = (
    Known(r'WARNING: You are using the SDL disk writer audio driver!', 'SDL 1.2',
          "the tests' runs that record the sound with SDL's disk driver (SDL_AUDIODRIVER=disk)",
          'SDL warns that the sound goes to a file', False),
    Known(r' Writing to file \[.*\]\.', 'SDL 1.2', 'the same, right after', 'the same', False),
    Known(r'libpng (warning|error): .*', 'libpng',
          'a damaged picture, before SDL_image gives up on it',
          "libpng's default handlers print what they met; tumble's own picture line follows", False),
    Known(r"Couldn't open plugin directory: No such file or directory", 'libdecor',
          'SDL3 makes its window under a compositor that leaves the decorations to the client (weston, mutter), '
          'with no libdecor plugin installed',
          'libdecor looks for its decoration plugins; a full-screen window needs none', True),
    Known(r'No plugins found, falling back on no decorations', 'libdecor',
          'the same, right after', 'the same', True),
    Known(r'MESA-EGL: warning: .*', "Mesa's EGL",
          'SDL3 sets up OpenGL for the Wayland window on a machine without a GPU (no /dev/dri)',
          'Mesa looks for a hardware driver before it falls back to software; quieted by LIBGL_ALWAYS_SOFTWARE=true',
          True),
    Known(r'MESA: error: ZINK: .*', 'Mesa (zink)',
          'the same: Mesa tries OpenGL over Vulkan (zink) and finds no Vulkan device',
          'the same', True),
    Known(r"WARNING: Glycin running without sandbox\. Bubblewrap \(bwrap\) doesn't work in the environment\.",
          "glycin (GTK's image loaders)",
          "libdecor's GTK plugin loads its theme's images, where bubblewrap cannot make its sandbox (a chroot, a "
          'container)', 'glycin says it decodes the images without its sandbox', True),
    Known(r'ERROR: Wayland display connection closed by server \(fatal\)', "SDL3's Wayland driver (SDL_Log)",
          'the compositor dies under tumble; SDL then sends a quit request and tumble ends with status 0',
          "SDL's own log; SDL_LOGGING=video=quiet quiets it", True),
)
_COMPILED = [(re.compile(k.pattern), k) for k in KNOWN]
_seen = collections.Counter()


def split(text, env, report=True):
    """(tumble's text, [(line, Known)]): text without the known library lines
    (those marked wayland only when env has WAYLAND_DISPLAY), and those lines,
    counted for the report at the end unless report is false."""
    wayland = bool(env.get('WAYLAND_DISPLAY'))
    own, taken = [], []
    for line in text.splitlines(keepends=True):
        known = next((k for pattern, k in _COMPILED if (wayland or not k.wayland)
                      and pattern.fullmatch(line.rstrip('\n'))), None)
        if known:
            taken.append((line, known))
            if report:
                _seen[(known.library, line.rstrip('\n'))] += 1
        else:
            own.append(line)
    return ''.join(own), taken


@atexit.register
def _report():
    if _seen:
        print('Library lines taken out of what tumble wrote (tests/harness/library_lines.py):', file=sys.stderr)
        for (library, line), count in sorted(_seen.items()):
            print(f'  {count:4d} x {library}: {line}', file=sys.stderr)
