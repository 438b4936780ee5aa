#!/usr/bin/env python3
"""The Debian package checked with Debian's own tools, each in a testbed made
from one fresh Debian tarball (mmdebstrap, a CTest fixture, one per run):

  Piuparts     installs, removes and purges the package in a fresh system
               and checks that nothing is left behind;
  Autopkgtest  runs debian/tests (tumble started from its menu entry on a
               virtual X server, on both SDL 1.2 implementations) against the
               installed package, in a testbed of its own (unshare), as
               the testbed's user, not root;
  Reprotest    builds the package twice, varying what a container lets it
               vary, and finds the two builds identical;
  CrossBuild   cross-builds the source package for arm64 in a fresh Debian
               of its own, with no emulator: all but the program is the
               native package's, byte for byte.

Each needs root (piuparts and mmdebstrap's chroots; autopkgtest's testbed
needs root's subordinate ids, which ./test gives): skipped without it, failed
under CI=true.

  TUMBLE_DEB       the package ./package wrote
  TUMBLE_SOURCE    the source tree it was built from (build/package/tumble-V/)
  TUMBLE_TESTBED   the fresh Debian tarball
  TUMBLE_RELEASE   its release: the build machine's, so the package installs
"""
import errno
import filecmp
import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import common  # noqa: E402

DEB = os.environ.get('TUMBLE_DEB', '')
SOURCE = os.environ.get('TUMBLE_SOURCE', '')
TESTBED = os.environ.get('TUMBLE_TESTBED', '')
RELEASE = os.environ.get('TUMBLE_RELEASE', 'bookworm')
OUT = os.path.join(common.OUT, 'debian_tools')

# reprotest's variations less user_group: reprotest 0.7.23 builds as the
# other user through sudo, which refuses its arguments here ("sudo: a remote
# host may only be specified when listing privileges"), whatever user is named.
VARIATIONS = '+all,-user_group'


def run(name, *command):
    """Runs a tool, its output in OUT/name.log; returns its status and the log's tail."""
    os.makedirs(OUT, exist_ok=True)
    log = os.path.join(OUT, f'{name}.log')
    started = time.monotonic()
    with open(log, 'w') as f:
        status = subprocess.run(command, stdout=f, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL).returncode
    print(f'{name}: status {status} in {time.monotonic() - started:.0f} s, log in {log}', flush=True)
    with open(log) as f:
        tail = ''.join(f.readlines()[-40:])
    return status, tail


class Tool(unittest.TestCase):
    testbed = True

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            common.skip_or_fail('Debian\'s package checkers need root here')
        for path in (DEB, TESTBED) if cls.testbed else (DEB,):
            if not os.path.isfile(path):
                common.skip_or_fail(f'no {path!r}: run ./package, and the package_testbed fixture')


class Piuparts(Tool):
    def test_installs_removes_and_purges_cleanly(self):
        status, tail = run('piuparts', 'piuparts', '--basetgz', TESTBED, '--distribution', RELEASE,
                           '--no-upgrade-test', DEB)
        self.assertEqual(status, 0, tail)


class Autopkgtest(Tool):
    def test_debian_tests_pass(self):
        shutil.rmtree(os.path.join(OUT, 'autopkgtest'), ignore_errors=True)  # it wants none of its own
        status, tail = run('autopkgtest', 'autopkgtest', '--apt-upgrade', '--output-dir', os.path.join(OUT, 'autopkgtest'),
                           DEB, SOURCE + '/', '--', 'unshare', '--tarball', TESTBED)
        self.assertEqual(status, 0, tail)
        # Both tests ran (autopkgtest's status 8, no test run, is not 0 either).
        with open(os.path.join(OUT, 'autopkgtest', 'summary')) as f:
            self.assertEqual([line.split()[:2] for line in f], [['menu-entry', 'PASS'], ['menu-entry-compat', 'PASS']])
        # As a user starts it: the tests need no root, and autopkgtest gives them its user.
        with open(os.path.join(OUT, 'autopkgtest.log')) as f:
            users = {line.split()[3] for line in f if line.startswith('tumble runs as ')}
        self.assertEqual(len(users), 1, users)
        self.assertNotIn('root', users)


class Reprotest(Tool):
    testbed = False

    def test_two_varied_builds_are_identical(self):
        store = os.path.join(OUT, 'reprotest')
        shutil.rmtree(store, ignore_errors=True)  # it wants an empty one
        status, tail = run('reprotest', 'reprotest', '--verbosity', '1', '--variations', VARIATIONS,
                           '--store-dir', store, SOURCE, '../*.deb', '--', 'null')
        self.assertEqual(status, 0, f'{tail}\ndiffoscope\'s report: {glob.glob(store + "/*")}')
        with open(os.path.join(OUT, 'reprotest.log')) as f:
            line = next(line for line in f if 'build "experiment-1":' in line)
        # Every variation asked for was made: a missing tool (faketime, disorderfs)
        # would have reprotest keep it fixed.
        fixed = {part.split()[1] for part in line.split(':', 3)[-1].split(',') if part.split()[0] == 'FIX'}
        self.assertEqual(fixed, {'user_group'}, line)

class CrossBuild(Tool):
    testbed = False

    def test_builds_for_arm64_with_no_emulator_the_native_data(self):
        out = os.path.join(OUT, 'cross')
        shutil.rmtree(out, ignore_errors=True)
        source = os.path.dirname(SOURCE)
        build = ('cd /src && dpkg-source -x *.dsc t && cd t && apt-get build-dep -y -a arm64 ./ '
                 '&& dpkg-buildpackage -us -uc -B -a arm64')
        hook = (f'set -e; mkdir "$1/src" {out}; cp {source}/tumble_*.dsc {source}/tumble_*.tar.* "$1/src"; chroot "$1" '
                f'env -i PATH=/usr/bin:/bin:/usr/sbin:/sbin DEBIAN_FRONTEND=noninteractive sh -ec "{build}"; '
                f'dpkg-deb -x "$1"/src/tumble_*_arm64.deb {out}/arm64')
        native = subprocess.check_output(['dpkg', '--print-architecture'], text=True).strip()
        status, tail = run('cross_build', 'mmdebstrap', '--mode=root', '--variant=buildd',
                           f'--architectures={native},arm64', '--include=crossbuild-essential-arm64',
                           f'--customize-hook={hook}', RELEASE, '/dev/null')
        self.assertEqual(status, 0, tail)
        subprocess.run(['dpkg-deb', '-x', DEB, f'{out}/native'], check=True)
        # This machine cannot run an arm64 program, so the build ran none.
        with self.assertRaises(OSError) as raised:
            subprocess.run([f'{out}/arm64/usr/games/tumble'])
        self.assertEqual(raised.exception.errno, errno.ENOEXEC)
        files = [os.path.relpath(os.path.join(top, f), f'{out}/native')
                 for top, _, names in os.walk(f'{out}/native') for f in names]
        self.assertIn('usr/share/games/tumble/tavrin.ogg', files)
        files.remove('usr/games/tumble')
        differ = filecmp.cmpfiles(f'{out}/native', f'{out}/arm64', files, shallow=False)[1:]
        self.assertEqual(differ, ([], []))


if __name__ == '__main__':
    unittest.main()
