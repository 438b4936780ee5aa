#!/usr/bin/env python3
"""tumble for Windows, under wine: the zip and setup `./package --windows` makes
from the library sources TUMBLE_WINDOWS_SOURCES names (skipped without it), on
a virtual X screen with a window manager; and the whole project built as
under MSYS2, with wine as CMake's emulator. docs/testing.md lists the checks."""
import array
import concurrent.futures
import ctypes
import glob
import itertools
import math
import os
import pathlib
import re
import subprocess
import sys
import time
import types
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

import pefile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import assets, common, library_lines, model, screen, xvfb  # noqa: E402

SOURCES = os.environ.get('TUMBLE_WINDOWS_SOURCES', '')
HOST = 'x86_64-w64-mingw32'
W, H = 1280, 720
PICTURE_LINE = 'couldn\'t load image "tavrin.png" ({})\r\n'
MUSIC_LINE = 'could not load "tavrin.ogg" ({}) - easter egg #1 won\'t have music\r\n'
# Where users unpack it: under their own name, outside the code page (1252)
# that wine runs the program in.
FOLDER = os.path.join('Зоя', '下载')


def run(*command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def package():
    """./package --windows SOURCES: the installer's path and the zip's."""
    done = run(os.path.join(common.SOURCE, 'package'), '--windows', SOURCES, cwd=common.SOURCE)
    assert done.returncode == 0, done.stdout[-2000:] + done.stderr[-4000:]
    return [os.path.join(common.SOURCE, path) for path in done.stdout.split()[-2:]]


def imports(path):
    """The DLLs a Windows program or DLL imports, lower case."""
    return {n.lower() for n in re.findall(r'DLL Name: (\S+)', run(f'{HOST}-objdump', '-p', path, check=True).stdout)}


def decoded(ogg):
    """The Ogg Vorbis file as 16-bit stereo at 22,050 Hz, decoded by sox."""
    return array.array('h', subprocess.run(['sox', ogg, '-t', 'raw', '-e', 'signed', '-b', '16', '-r', '22050', '-c',
                                            '2', '-'], stdout=subprocess.PIPE, check=True).stdout)


def files(folder):
    """Every file and folder under folder, relative to it."""
    return {os.path.relpath(os.path.join(d, n), folder) for d, dirs, names in os.walk(folder) for n in dirs + names}


def registry(prefix):
    """A wine prefix's user.reg: {key: {name: value}}, strings unquoted."""
    keys = {}
    with open(os.path.join(prefix, 'user.reg'), encoding='utf-8') as f:
        for line in f:
            if key := re.match(r'\[(.*)\] \d+$', line):
                values = keys.setdefault(key[1], {})
            elif value := re.match(r'"(.*?)"=(.*)$', line):
                values[value[1]] = re.sub(r'\\(.)', r'\1', value[2][1:-1]) if value[2][0] == '"' else value[2]
    return keys


class Windows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.setup, cls.zip = package()
        with zipfile.ZipFile(cls.zip) as z:
            z.extractall(os.path.join(common.TMP, FOLDER))
            cls.folder = os.path.join(common.TMP, FOLDER, z.namelist()[0].split('/')[0])
        cls.exe = os.path.join(cls.folder, 'tumble.exe')
        cls.disp = xvfb.Display(W, H, wm=True)
        cls.env = dict(os.environ, DISPLAY=cls.disp.name, WINEPREFIX=os.path.join(common.TMP, 'wine'),
                       WINEDEBUG='-all', WINEDLLOVERRIDES='mscoree,mshtml=', SDL_AUDIODRIVER='dummy',
                       LC_ALL='en_US.UTF-8')
        run('wineboot', '-i', env=cls.env, check=True)
        code_page = run('wine', 'reg', 'query', r'HKLM\System\CurrentControlSet\Control\Nls\CodePage', '/v', 'ACP',
                        env=cls.env).stdout
        assert re.search(r'ACP\s+REG_SZ\s+1252\b', code_page), code_page

    @classmethod
    def tearDownClass(cls):
        run('wineserver', '-k', env=cls.env)
        cls.disp.close()

    def tumble(self, files, env=None):
        """tumble.exe started under wine in a fresh folder holding files."""
        return subprocess.Popen(['wine', self.exe], cwd=common.workdir(files), env=dict(self.env, **(env or {})),
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def windows_named_tumble(self, proc, timeout=30):
        """{id: width} of the windows shown titled tumble, once there are any:
        the program's, filling the screen, or its message box."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline and proc.poll() is None:
            found = {}
            for window in run('xdotool', 'search', '--onlyvisible', '--name', '^tumble$', env=self.env).stdout.split():
                # One going away has no geometry.
                if width := re.search(r'WIDTH=(\d+)', run('xdotool', 'getwindowgeometry', '--shell', window,
                                                          env=self.env).stdout):
                    found[window] = int(width[1])
            if found:
                return found
            time.sleep(0.2)
        self.fail(f'no window named tumble (status {proc.poll()})')

    def dismissed(self, proc):
        """tumble's status once its message box, titled tumble, has been
        dismissed as a user would, with Return."""
        try:
            deadline = time.monotonic() + 30
            while not (boxes := [w for w, width in self.windows_named_tumble(proc).items() if width < W]):
                self.assertLess(time.monotonic(), deadline, 'no message box beside the window titled tumble')
                time.sleep(0.2)
            run('xdotool', 'windowactivate', '--sync', boxes[0], 'key', 'Return', env=self.env, check=True,
                timeout=10)
            return proc.wait(15)
        finally:
            common.end_process(proc)

    def lines(self):
        """stderr.txt beside the program, where SDL on Windows puts the lines
        (made only when there is one)."""
        try:
            with open(os.path.join(self.folder, 'stderr.txt'), newline='') as f:
                return f.read()
        except FileNotFoundError:
            return ''

    def test_zip_made_twice_and_whole(self):
        first = [pathlib.Path(path).read_bytes() for path in (self.setup, self.zip)]
        for path, made in zip(package(), first):
            self.assertTrue(pathlib.Path(path).read_bytes() == made, f'{os.path.basename(path)} made again, the same')
        names = set(os.listdir(self.folder))
        self.assertLessEqual({'tumble.exe', 'tavrin.png', 'tavrin.ogg', 'LICENSE.txt', 'README.txt', 'licences'}, names)
        self.assertEqual(len(os.listdir(os.path.join(self.folder, 'licences'))), 8, 'one licence a library')
        # Whatever tumble.exe and its DLLs import is in the zip, or is Windows'
        # own (wine's fresh system32 has it).
        system = {n.lower() for n in os.listdir(os.path.join(self.env['WINEPREFIX'], 'drive_c/windows/system32'))}
        bundled, needed, seen = {n.lower(): n for n in names}, ['tumble.exe'], set()
        while needed:
            seen.add(name := needed.pop())
            self.assertTrue(name in bundled or name in system, f'{name}: neither in the zip nor a DLL of Windows')
            needed += [d for d in imports(os.path.join(self.folder, bundled[name])) if d not in seen] \
                if name in bundled else []

    def test_picture_key_and_music(self):
        files = dict(assets.small_assets(), **{'tavrin.ogg': os.path.join(self.folder, 'tavrin.ogg')})
        sound = os.path.join(common.workdir({}), 'sound.raw')
        proc = self.tumble(files, {'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': sound})
        try:
            started = time.monotonic()
            self.assertTrue(screen.on_black(screen.wait_for_picture(self.disp, proc, timeout=60), W, H),
                            'the picture on black')
            self.windows_named_tumble(proc)
            time.sleep(2)
            shot = os.path.join(common.OUT, 'windows_screenshot.png')
            rgb = self.disp.screenshot(shot)
            # No frame is shown in less than its 20 ms wait.
            frames = int((time.monotonic() - started) / 0.020) + 1
            self.disp.xdotool('key', 'space')
            pressed = time.monotonic()
            status = proc.wait(10)
            took = time.monotonic() - pressed
        finally:
            common.end_process(proc)
        own = library_lines.split(self.lines().replace('\r\n', '\n'), {})[0]
        self.assertEqual((status, own), (0, ''), 'status 0 and no line of its own')
        self.assertLess(took, 3, 'a key ends it within 3 s')

        # The turned, scaled picture (no black in it) on black, centred on a
        # point the motion passed, its box the model's at that frame.
        count, (x0, y0, x1, y1) = screen.picture_region(rgb, W, H)
        pw, ph = assets.png_size(files['tavrin.png'])

        def box(angle, zoom):
            a = math.radians(angle)
            return (abs(pw * math.cos(a)) + abs(ph * math.sin(a))) * zoom, \
                (abs(pw * math.sin(a)) + abs(ph * math.cos(a))) * zoom
        seen = ((x0 + x1 + 1) / 2, (y0 + y1 + 1) / 2, x1 - x0 + 1, y1 - y0 + 1)
        frame = min(itertools.islice(model.animation(W, H, model.msvcrt_rand(3)), frames),
                    key=lambda f: math.dist(seen, (f[2], f[3], *box(f[0], f[1]))))
        self.assertLess(math.dist(seen[:2], frame[2:]), 3, f'place {seen[:2]} against {frame[2:]}, see {shot}')
        self.assertLess(math.dist(seen[2:], box(*frame[:2])), 4, f'size {seen[2:]} against the model, see {shot}')

        # The mixer's output from the start of the music is the file decoded,
        # but for a last bit of rounding here and there.
        with open(sound, 'rb') as f:
            written, music = array.array('h', f.read()), decoded(files['tavrin.ogg'])
        start = next(i for i, v in enumerate(written) if v) - next(i for i, v in enumerate(music) if v)
        heard = written[start:start + len(music)]
        self.assertGreater(len(heard), 22050, 'half a second or more of music written')
        self.assertLessEqual(max(abs(a - b) for a, b in zip(heard, music)), 2, 'the music is the decoded Ogg')

    def test_setup_installs_starts_and_uninstalls(self):
        # A fresh prefix of its own, to judge what is left against; wine's menu
        # builder would copy the Start-menu entry into this machine's menus.
        prefix = os.path.join(common.TMP, 'wine-setup')
        env = dict(self.env, WINEPREFIX=prefix, WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d')
        self.addCleanup(run, 'wineserver', '-k', env=env)
        run('wineboot', '-i', env=env, check=True)
        # wine writes the registry into its files lazily, by the time its server ends.
        run('wineserver', '-w', env=env)
        fresh, fresh_keys = files(prefix), set(registry(prefix))
        for _ in range(2):  # the second over the first, as over an older version
            self.assertEqual(run('wine', self.setup, '/S', env=env).returncode, 0)
            run('wineserver', '-w', env=env)

        folder, = glob.glob(os.path.join(prefix, 'drive_c/users/*/AppData/Local/Programs/tumble'))
        user = folder.split(os.sep)[-5]
        location = f'C:\\users\\{user}\\AppData\\Local\\Programs\\tumble'
        with zipfile.ZipFile(self.zip) as z:
            zipped = {n.split('/', 1)[1].rstrip('/'): z.getinfo(n).file_size
                      for n in z.namelist() if n.rstrip('/').count('/')}
        self.assertEqual(files(folder), set(zipped) | {'uninstall.exe'}, 'the zip\'s files and the uninstaller')
        key = registry(prefix)[r'Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\tumble']
        expected = {'DisplayName': 'tumble', 'DisplayVersion': os.path.basename(self.zip).split('-')[1],
                    'Publisher': 'tumble developers', 'DisplayIcon': f'{location}\\tumble.exe,0',
                    'InstallLocation': location, 'UninstallString': f'"{location}\\uninstall.exe"',
                    'QuietUninstallString': f'"{location}\\uninstall.exe" /S'}
        self.assertEqual({name: key.get(name) for name in expected}, expected)
        self.assertAlmostEqual(int(key['EstimatedSize'][6:], 16), sum(zipped.values()) / 1024, delta=len(zipped))

        # Through the shortcut, as from the Start menu: the picture shows only
        # if it starts tumble in its folder. The shell keeps no handle of what a
        # shortcut starts (`wine start /wait` returns at once), and wine starts
        # a process through a double fork: this one, a subreaper meanwhile,
        # adopts it. Not into pipes, which tumble would hold open.
        menu = os.path.join(prefix, 'drive_c/users', user, 'AppData/Roaming/Microsoft/Windows/Start Menu/Programs')
        prctl = ctypes.CDLL(None).prctl
        prctl(36, 1)  # PR_SET_CHILD_SUBREAPER
        try:
            subprocess.run(['wine', 'start', '/unix', os.path.join(menu, 'tumble.lnk')], env=env, check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        finally:
            prctl(36, 0)
        pid = next(int(line.split()[0]) for line in run('ps', '--ppid', str(os.getpid()), '-o', 'pid=,args=')
                   .stdout.splitlines() if line.rstrip().lower().endswith('\\tumble.exe'))
        ended = concurrent.futures.ThreadPoolExecutor(1).submit(os.waitpid, pid, 0)
        rgb = screen.wait_for_picture(self.disp, types.SimpleNamespace(poll=lambda: ended.done() or None), 60)
        shot = os.path.join(common.OUT, 'windows_setup_screenshot.png')
        screen.save_rgb(rgb, W, H, shot)
        self.assertTrue(screen.on_black(rgb, W, H), f'the picture on black, see {shot}')
        self.disp.xdotool('key', 'space')
        self.assertEqual(os.waitstatus_to_exitcode(ended.result(10)[1]), 0, 'a key ends it with status 0')

        for name in ('stdout.txt', 'stderr.txt'):  # as a run ended from Task Manager leaves them
            open(os.path.join(folder, name), 'w').close()
        self.assertEqual(run('wine', f'{location}\\uninstall.exe', '/S', env=env).returncode, 0)
        run('wineserver', '-w', env=env)
        # But for the copy of itself that ran, in Temp, left for Windows to delete at the next start.
        left = {p for p in files(prefix) - fresh if not re.search(r'/Temp/~nsu\w*\.tmp($|/)', p)}
        self.assertEqual((left, set(registry(prefix)) ^ fresh_keys), (set(), set()), 'nothing left')

    def test_lines_for_bad_pictures(self):
        work = common.workdir({})
        with open(os.path.join(work, 'not.png'), 'w') as f:
            f.write('GIF89a, not a PNG')
        os.mkdir(os.path.join(work, 'folder'))
        for case, picture, reason in (('missing', None, "Couldn't open tavrin.png"),
                                      ('not a PNG', os.path.join(work, 'not.png'), 'not a PNG image'),
                                      ('a folder', os.path.join(work, 'folder'), 'not a regular file')):
            with self.subTest(case):
                status = self.dismissed(self.tumble({'tavrin.png': picture}))
                self.assertEqual((status, self.lines()), (1, PICTURE_LINE.format(reason)))

    def test_program_carries_icon_version_and_manifest(self):
        version = re.search(r'^project\(tumble VERSION ([0-9.]+) ',
                            pathlib.Path(common.SOURCE, 'CMakeLists.txt').read_text(), re.M)[1]
        exe = pefile.PE(self.exe)
        resources = {r.id: r.directory.entries[0].directory.entries[0].data.struct for r in
                     exe.DIRECTORY_ENTRY_RESOURCE.entries}
        # The icon group: 16 to 256 pixels (0 stands for 256).
        group = exe.get_data(resources[pefile.RESOURCE_TYPE['RT_GROUP_ICON']].OffsetToData,
                             resources[pefile.RESOURCE_TYPE['RT_GROUP_ICON']].Size)
        sizes = {group[6 + 14 * i] or 256 for i in range(int.from_bytes(group[4:6], 'little'))}
        self.assertLessEqual({16, 32, 48, 256}, sizes)
        strings = {k.decode(): v.decode() for info in exe.FileInfo[0] if info.Key == b'StringFileInfo'
                   for table in info.StringTable for k, v in table.entries.items()}
        fixed = exe.VS_FIXEDFILEINFO[0]
        self.assertEqual((strings['ProductName'], strings['FileVersion'], strings['ProductVersion']),
                         ('tumble', version, version))
        self.assertEqual('.'.join(map(str, (fixed.FileVersionMS >> 16, fixed.FileVersionMS & 0xFFFF,
                                            fixed.FileVersionLS >> 16))), version)
        self.assertIn('MIT', strings['LegalCopyright'])
        manifest = ElementTree.fromstring(exe.get_data(resources[pefile.RESOURCE_TYPE['RT_MANIFEST']].OffsetToData,
                                                       resources[pefile.RESOURCE_TYPE['RT_MANIFEST']].Size))
        settings = {element.tag.split('}')[1]: element.text for element in manifest.iter()
                    if 'WindowsSettings' in element.tag}
        self.assertEqual(settings['activeCodePage'], 'UTF-8')
        self.assertIn('PerMonitorV2', settings['dpiAwareness'])

    def test_short_palette_and_a_sound_device_that_will_not_open(self):
        # A palette PNG whose pixels name a colour past its palette: SDL 1.2.15
        # read past its colour map converting it. It shows, or is refused with
        # its line. The sound's own reason when its device cannot be opened.
        files = dict(assets.small_assets(), **{'tavrin.png': assets.short_palette_png()})
        proc = self.tumble(files, {'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': r'C:\nonexistent\x'})
        if screen.on_black(screen.wait_for_picture(self.disp, proc, timeout=30), W, H):
            try:
                self.disp.xdotool('key', 'space')
                status = proc.wait(10)
            finally:
                common.end_process(proc)
            self.assertEqual((status, self.lines()), (0, MUSIC_LINE.format(r"Couldn't open C:\nonexistent\x")))
        else:
            self.assertEqual(self.dismissed(proc), 1)
            self.assertRegex(self.lines(), '^' + re.escape(PICTURE_LINE).replace(r'\{\}', '.+') + '$')

    def test_builds_as_under_msys2(self):
        # The libraries' DLLs on wine's PATH, as MSYS2's are on Windows'.
        prefix = os.path.join(common.SOURCE, 'build', 'windows', 'prefix')
        runtime = os.path.dirname(run(f'{HOST}-g++-win32', '-print-file-name=libstdc++-6.dll', check=True).stdout)
        env = dict(self.env, WINEPATH=f'Z:{prefix}/bin;Z:{runtime}')
        build = os.path.join(common.TMP, 'native')
        for step in (['cmake', '-S', common.SOURCE, '-B', build, '-DBUILD_TESTING=ON', '-DCMAKE_BUILD_TYPE=Release',
                      f'-DCMAKE_TOOLCHAIN_FILE={common.SOURCE}/packaging/windows/{HOST}.cmake',
                      f'-DTUMBLE_WINDOWS_PREFIX={prefix}', '-DCMAKE_CROSSCOMPILING_EMULATOR=wine'],
                     ['cmake', '--build', build, '-j', str(os.cpu_count())],
                     ['ctest', '--test-dir', build, '--output-on-failure', '--no-tests=error']):
            done = run(*step, env=env)
            self.assertEqual(done.returncode, 0, done.stdout[-3000:] + done.stderr[-3000:])
            print(done.stdout[-1500:] if step[0] == 'ctest' else '', end='', flush=True)
        made = {name: os.path.join(build, 'run', name) for name in ('tavrin.png', 'tavrin.ogg')}
        with open(made['tavrin.png'], 'rb') as a, open(os.path.join(common.ASSETS, 'tavrin.png'), 'rb') as b:
            self.assertTrue(a.read() == b.read(), 'the picture is the same bytes as on Linux')
        # The music need not be the same bytes: the encoder's floating point
        # differs under wine (by 49 at most, 0.7 RMS, here).
        self.assertEqual(len(decoded(made['tavrin.ogg'])), len(decoded(os.path.join(common.ASSETS, 'tavrin.ogg'))),
                         'the music as long as on Linux')


if __name__ == '__main__':
    if not SOURCES:
        print('SKIP: TUMBLE_WINDOWS_SOURCES names no folder of the Windows libraries\' sources', flush=True)
        sys.exit(common.SKIP_CODE)
    unittest.main()
