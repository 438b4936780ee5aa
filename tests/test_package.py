#!/usr/bin/env python3
"""The Debian package that ./package writes: what it holds, what lintian says
of it, its desktop entry, metainfo and icons, its manual against the lines the
program prints, and the release tarball it was built from. Installing it,
running it and building it again are Debian's own tools' jobs:
test_debian_tools.py."""
import configparser
import datetime
import glob
import gzip
import io
import os
import re
import resource
import subprocess
import sys
import tarfile
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import assets, common  # noqa: E402

DEB = os.environ.get('TUMBLE_DEB', '')
# What dpkg-buildpackage wrote beside it: the source package, the -dbgsym package.
CHANGES = os.environ.get('TUMBLE_CHANGES', '')
SOURCE = common.SOURCE

FILES = {
    '/usr/games/tumble',
    '/usr/share/applications/tumble.desktop',
    '/usr/share/doc/tumble/changelog.Debian.gz',
    '/usr/share/doc/tumble/changelog.gz',
    '/usr/share/doc/tumble/copyright',
    '/usr/share/games/tumble/tavrin.ogg',
    '/usr/share/games/tumble/tavrin.png',
    '/usr/share/icons/hicolor/128x128/apps/tumble.png',
    '/usr/share/icons/hicolor/256x256/apps/tumble.png',
    '/usr/share/icons/hicolor/64x64/apps/tumble.png',
    '/usr/share/man/man6/tumble.6.gz',
    '/usr/share/metainfo/org.example.tumble.metainfo.xml',
}
# What a plain CMake build installs: the same, less Debian's documents, the
# program and its data where most systems put them, unless Debian's layout is
# asked for.
DEBIAN_LAYOUT = {path.replace('.6.gz', '.6') for path in FILES if not path.startswith('/usr/share/doc/')}
INSTALLED = {path.replace('/usr/games/', '/usr/bin/').replace('/share/games/', '/share/') for path in DEBIAN_LAYOUT}


def run(*command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def source_date():
    """The date dpkg-buildpackage gives every file: the caller's SOURCE_DATE_EPOCH,
    else that of debian/changelog's newest entry."""
    changelog = os.path.join(SOURCE, 'debian', 'changelog')
    return int(os.environ.get('SOURCE_DATE_EPOCH')
               or run('dpkg-parsechangelog', '-l', changelog, '-S', 'Timestamp', check=True).stdout)


def orig_tarball():
    return glob.glob(os.path.join(os.path.dirname(CHANGES), 'tumble_*.orig.tar.gz'))[0]


def release_date():
    """The date of CHANGELOG.md's newest entry, "## X.Y.Z (YYYY-MM-DD)", at 00:00 UTC."""
    with open(os.path.join(SOURCE, 'CHANGELOG.md')) as f:
        day = re.search(r'^## \S+ \((\d{4}-\d\d-\d\d)\)$', f.read(), re.M).group(1)
    return int(datetime.datetime.strptime(day + ' +0000', '%Y-%m-%d %z').timestamp())


def desktop_entry(path):
    entry = configparser.ConfigParser(interpolation=None)
    entry.optionxform = str
    entry.read(path)
    return entry['Desktop Entry']


def printed_lines():
    """The fixed text around each %s of every line src/main.cpp prints: the
    fatal lines through fail("what"), which prints "what (reason)", the music
    line through fprintf."""
    with open(os.path.join(SOURCE, 'src', 'main.cpp')) as f:
        source = f.read()
    formats = [what + ' (%s)' for what in re.findall(r'\bfail\(\s*"((?:[^"\\]|\\.)*)"', source)]
    formats += [f for f in re.findall(r'fprintf\(\s*stderr,\s*"((?:[^"\\]|\\.)*)"', source) if f != '%s\\n']
    formats = list(dict.fromkeys(formats))
    assert len(formats) == 5, f'5 lines expected in src/main.cpp, found {formats}'
    return [[part.replace('\\"', '"').replace('\\n', '').strip() for part in fmt.split('%s')] for fmt in formats]


@unittest.skipUnless(os.path.isfile(DEB) or common.in_ci(), f'no package at {DEB!r}: run ./package')
class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(dir=common.TMP)
        subprocess.run(['dpkg-deb', '-x', DEB, cls.root], check=True)

    def field(self, name):
        return run('dpkg-deb', '-f', DEB, name, check=True).stdout.strip()

    def test_files_control_and_desktop_entry(self):
        listing = run('dpkg-deb', '-c', DEB, check=True).stdout.splitlines()
        files = {line.split()[-1].lstrip('.') for line in listing if not line.startswith('d')}
        self.assertEqual(files, FILES)
        data = subprocess.run(['dpkg-deb', '--fsys-tarfile', DEB], stdout=subprocess.PIPE, check=True).stdout
        # Debian's changelog entry dates what the build made; what it took
        # unchanged from the release (its changelog) keeps the release's date.
        dates = {source_date(), release_date()}
        with tarfile.open(fileobj=io.BytesIO(data)) as tar:
            self.assertEqual({m.name for m in tar if m.mtime not in dates}, set(), f'every path dated one of {dates}')
        self.assertEqual(self.field('Section'), 'games')
        depends = {d.split()[0] for d in self.field('Depends').split(', ')}
        self.assertLessEqual({'libsdl1.2debian', 'libsdl-image1.2', 'libsdl-mixer1.2', 'libsdl-gfx1.2-5'}, depends)

        desktop = os.path.join(self.root, 'usr/share/applications/tumble.desktop')
        check = run('desktop-file-validate', desktop)
        self.assertEqual((check.returncode, check.stdout + check.stderr), (0, ''))
        entry = desktop_entry(desktop)
        self.assertEqual(entry['Exec'], '/usr/games/tumble', 'an absolute path: /usr/games may not be on PATH')
        self.assertEqual(entry['Path'], '/usr/share/games/tumble')
        self.assertEqual((entry['Icon'], entry['Categories']), ('tumble', 'Game;Amusement;'))

        for size in (64, 128, 256):
            with self.subTest(icon=size):
                icon = os.path.join(self.root, f'usr/share/icons/hicolor/{size}x{size}/apps/tumble.png')
                self.assertEqual(assets.png_size(icon), (size, size))
                corners = run('convert', icon, '-alpha', 'extract', '-format',
                              '%[fx:p{0,0}+p{w-1,0}+p{0,h-1}+p{w-1,h-1}] %[fx:maxima]', 'info:', check=True)
                self.assertEqual(corners.stdout.split(), ['0', '1'], 'transparent around an opaque rocket')

    def test_lintian_is_silent(self):
        # The source package and both binary packages, the -dbgsym one among them.
        with open(CHANGES) as f:
            self.assertRegex(f.read(), r'tumble-dbgsym_\S*\.deb')
        # Every tag lintian has, the experimental ones too; what debian/ overrides
        # (each with its reason) is not shown.
        result = run('lintian', '--pedantic', '--display-info', '--display-experimental',
                     '--fail-on', 'error,warning,info,pedantic,experimental', CHANGES)
        tags = [line for line in result.stdout.splitlines() if re.match(r'[EWIPX]: ', line)]
        self.assertEqual((result.returncode, tags), (0, []), result.stdout + result.stderr)

    def test_metainfo_and_manual_name_the_release(self):
        metainfo = os.path.join(self.root, 'usr/share/metainfo/org.example.tumble.metainfo.xml')
        check = run('appstreamcli', 'validate', '--no-net', '--pedantic', metainfo)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        with open(metainfo) as f:
            newest = re.search(r'<release version="([^"]*)" date="([^"]*)"', f.read()).groups()
        self.assertEqual(newest[0], self.field('Version').split('-')[0])
        with gzip.open(os.path.join(self.root, 'usr/share/man/man6/tumble.6.gz'), 'rt') as f:
            self.assertEqual(f.readline().split()[3], newest[1], 'the manual dated by the release')

    def test_release_tarball_is_reproducible_and_builds_alone(self):
        orig = orig_tarball()
        # Made again with another umask and time zone: the same bytes.
        again = run('sh', '-c', 'umask 077 && TZ=Asia/Tokyo ./release', cwd=SOURCE, check=True).stdout.strip()
        with open(orig, 'rb') as a, open(os.path.join(SOURCE, again), 'rb') as b:
            self.assertTrue(a.read() == b.read(), f'{again} is not {orig} made again')
        # Unpacked where there is no git and no debian/, with plain CMake.
        work = tempfile.mkdtemp(dir=common.TMP)
        with tarfile.open(orig) as tar:
            self.assertEqual([m.name for m in tar if '/debian/' in m.name + '/'], [])
            self.assertEqual({m.mtime for m in tar}, {release_date()}, 'every file dated by the release')
            tar.extractall(work)
        tree = glob.glob(os.path.join(work, 'tumble-*'))[0]
        result = run(os.path.join(tree, 'package'))
        self.assertEqual((result.returncode, result.stdout, len(result.stderr.splitlines())), (1, '', 1),
                         'no debian/ there: one line, before anything is installed')
        build = os.path.join(work, 'build')
        env = dict(os.environ, GIT_CEILING_DIRECTORIES=work)
        # The default layout, then Debian's asked for as packagers ask, the
        # variables given without a type.
        for layout, files, program, data, variables in (
                ('default', INSTALLED, '/usr/bin/tumble', '/usr/share/tumble', ()),
                ('Debian', DEBIAN_LAYOUT, '/usr/games/tumble', '/usr/share/games/tumble',
                 ('-DCMAKE_INSTALL_BINDIR=games', '-DTUMBLE_INSTALL_DATADIR=share/games/tumble'))):
            root = os.path.join(work, layout)
            for step in (['cmake', '-S', tree, '-B', build, '-DCMAKE_INSTALL_PREFIX=/usr', *variables],
                         ['cmake', '--build', build, '-j', str(os.cpu_count())],
                         ['ctest', '--test-dir', build, '--output-on-failure', '--no-tests=error'],
                         ['cmake', '--install', build]):
                result = run(*step, env=dict(env, DESTDIR=root))
                self.assertEqual(result.returncode, 0, result.stdout[-3000:] + result.stderr)
            installed = {os.path.join(d, f)[len(root):] for d, _, names in os.walk(root) for f in names}
            self.assertEqual(installed, files, layout)
            for path in installed:
                with open(root + path, 'rb') as f:
                    self.assertNotIn(work.encode(), f.read(), f'{path} names the build folder')
            entry = desktop_entry(root + '/usr/share/applications/tumble.desktop')
            self.assertEqual((entry['Exec'], entry['Path']), (program, data))

        # Past a file-size limit the asset tool says which file and why, and
        # leaves no part of it under its name.
        out = os.path.join(work, 'assets')
        result = subprocess.run([os.path.join(build, 'tools', 'make_assets'), out], stderr=subprocess.PIPE, text=True,
                                preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (50000, 50000)))
        self.assertEqual((result.returncode, result.stderr),
                         (1, f"make_assets: can't write {out}/tavrin.ogg: File too large\n"))
        self.assertEqual(os.listdir(out), ['tavrin.png'])

    def test_manual_renders_and_explains_every_line(self):
        manual = os.path.join(self.root, 'usr/share/man/man6/tumble.6.gz')
        env = dict(os.environ, LC_ALL='C.UTF-8', MANROFFSEQ='', MANWIDTH='200')
        result = run('man', '--warnings', '-E', 'UTF-8', '-l', manual, env=env)
        self.assertEqual((result.returncode, result.stderr), (0, ''))
        text = ' '.join(result.stdout.split())
        self.assertIn('/usr/share/games/tumble', text)
        for parts in printed_lines():
            with self.subTest(line='%s'.join(parts)):
                for part in filter(None, parts):
                    self.assertIn(part, text)


if __name__ == '__main__':
    unittest.main()
