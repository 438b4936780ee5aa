#!/usr/bin/env python3
"""The README's commands on a fresh Debian of the given release:
    test_debian_release.py RELEASE      (trixie: Debian 13; sid)
mmdebstrap makes a minimal RELEASE (apt and what it needs), copies this source
tree into it and runs `./test -LE long` there as root, then `./run` on a
virtual screen, all in one of its hooks; the system is thrown away at the end.
Passes when the test run ended with status 0 and every test in it passed or
was skipped because its SDL 1.2 implementation cannot be had there (the
classic one: Debian 13 and later ship only the SDL2-based one), the
SDL2-based tests ran on the system's own library, and ./run showed the
picture and ended on a key press.

What is copied is the tree as it stands, uncommitted changes included: the
files git tracks or would add (git ls-files --cached --others
--exclude-standard), so no build folder or ignored file goes along. In CI,
a clean clone, that is the commit under test. Without git: the whole tree
less .git and the build folders.

Exit status: 0 passed, 1 failed, 77 skipped (not root, no mmdebstrap, or no
answer from the archive; never skipped under CI=true).
"""
import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
from harness import common, sdl_impl  # noqa: E402

INNER_TIMEOUT = 1800
CANNOT_BE_HAD = 'cannot be had here'
# Passed from this process to the commands in the new system.
PASSED_ENV = ('http_proxy', 'https_proxy', 'no_proxy', 'HTTP_PROXY', 'HTTPS_PROXY', 'NO_PROXY')
# apt installs what packages recommend, as on an installed Debian (mmdebstrap's
# own default is not to): a library's plugins (libdecor's) come that way.
APT_OPTIONS = ['APT::Install-Recommends "true"']
RELEASE_APT_OPTIONS = {
    # The copy of the archive reachable here serves sid with an expired Release file.
    'sid': ['Acquire::Check-Valid-Until "false"'],
}

# ./run as a user starts it, on a virtual screen with a window manager: passes
# once the picture shows and a key press ends it with status 0. Asked for the
# SDL2-based library, the system's own here, with a library path already set,
# it adds no empty entry (the current folder) to that path.
RUN_CHECK = r'''
import os, subprocess, sys
sys.path.insert(0, 'tests')
from harness import screen, xvfb
disp = xvfb.Display(640, 480, wm=True)
env = dict(os.environ, DISPLAY=disp.name, SDL_AUDIODRIVER='dummy', TUMBLE_SDL='compat', LD_LIBRARY_PATH='/usr/local/lib')
proc = subprocess.Popen(['./run'], env=env, stdin=subprocess.DEVNULL)
try:
    shown = screen.picture_region(screen.wait_for_picture(disp, proc, timeout=120), 640, 480)[0]
    with open(f'/proc/{proc.pid}/environ', 'rb') as f:  # ./run ends in exec: this is tumble
        path = dict(v.split(b'=', 1) for v in f.read().split(b'\0') if b'=' in v)[b'LD_LIBRARY_PATH']
    print(f'./run: LD_LIBRARY_PATH={path.decode()}')
    xvfb.settled_window(disp, proc)  # the key press goes to the window that stays
    subprocess.run(['xdotool', 'key', 'space'], env=env, check=True)
    status = proc.wait(20)
finally:
    if proc.poll() is None:
        proc.kill()
    disp.close()
print(f'./run: {shown} pixels of the picture shown, status {status} after a key press')
sys.exit(0 if shown and status == 0 and b'' not in path.split(b':') else 1)
'''

# Run in the new system as root from /src; also that release's AppStream
# validator on the metainfo the build made.
INNER = f'''
timeout {INNER_TIMEOUT} ./test -LE long --output-junit /src/build/inner-junit.xml
echo $? > /src/build/inner-status
apt-get install -y -q appstream >/dev/null 2>&1
appstreamcli validate --no-net --pedantic build/packaging/org.example.tumble.metainfo.xml > /src/build/appstream.txt 2>&1
timeout 600 /usr/bin/python3 /src/build/run-check.py
echo $? > /src/build/run-status
'''

# mmdebstrap's customize hook, run on this machine with the new system's root
# as $1 (mmdebstrap has mounted /proc, /sys, /dev/pts and /dev/shm there). The
# run goes into mount and process namespaces of its own, with a /proc of its
# own, and every process it leaves behind is killed when it ends. It ends with status 0 whatever the run did, so that mmdebstrap
# cleans up; the results are copied out for this script to judge.
HOOK = r'''
set -u
root=$1
mkdir -p "$root/src/build"
tar -C "$TUMBLE_SOURCE_ROOT" --null -T "$TUMBLE_WORK/files" -c | tar -C "$root/src" -x
cp "$TUMBLE_WORK/inner.sh" "$root/src/build/inner.sh"
cp "$TUMBLE_WORK/run-check.py" "$root/src/build/run-check.py"
unshare --mount --propagation private --pid --fork --kill-child sh -c '
    mount -t proc proc "$1/proc"
    shift
    exec chroot "$@"' sh "$root" "$root" /usr/bin/env -i -C /src sh /src/build/inner.sh
for f in inner-junit.xml inner-status run-status appstream.txt tests/sdl_impls.txt tests/*.png; do
    cp "$root/src/build/"$f "$TUMBLE_WORK/results/" 2>/dev/null
done
exit 0
'''


def source_files():
    """The source tree's files, relative to ROOT."""
    try:
        listed = subprocess.run(['git', '-C', ROOT, 'ls-files', '-z', '--cached', '--others', '--exclude-standard'],
                                check=True, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL).stdout
        names = [n for n in listed.decode().split('\0') if n]
    except (OSError, subprocess.CalledProcessError):
        names = []
        for top, dirs, files in os.walk(ROOT):
            dirs[:] = [d for d in dirs if top != ROOT or not (d == '.git' or d == 'build' or d.startswith('build-'))]
            names += [os.path.relpath(os.path.join(top, f), ROOT) for f in files]
    # A tracked file deleted in the tree stays deleted in the copy.
    return [n for n in names if os.path.lexists(os.path.join(ROOT, n))]


def inner_results(path):
    """(name, outcome, output) for each test of the inner run, from its JUnit file."""
    results = []
    for case in ET.parse(path).getroot().iter('testcase'):
        if case.find('failure') is not None or case.get('status') == 'fail':
            outcome = 'failed'
        elif case.find('skipped') is not None or case.get('status') in ('notrun', 'disabled'):
            outcome = 'skipped'
        else:
            outcome = 'passed'
        results.append((case.get('name'), outcome, case.findtext('system-out') or ''))
    return results


def run_inside(release, work, problems):
    """Makes release with mmdebstrap and runs INNER in it on a copy of the
    source tree; returns the results folder."""
    files = source_files()
    with open(os.path.join(work, 'files'), 'w') as f:
        f.write(''.join(name + '\0' for name in files))
    inner_env = {'PATH': '/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin', 'HOME': '/root',
                 'LANG': 'C.UTF-8', 'TERM': 'dumb', 'DEBIAN_FRONTEND': 'noninteractive'}
    inner_env.update({k: os.environ[k] for k in PASSED_ENV if k in os.environ})
    with open(os.path.join(work, 'inner.sh'), 'w') as f:
        f.write(''.join(f'export {k}={shlex.quote(v)}\n' for k, v in inner_env.items()) + INNER)
    with open(os.path.join(work, 'run-check.py'), 'w') as f:
        f.write(RUN_CHECK)
    results = os.path.join(work, 'results')
    os.makedirs(results)
    env = dict(os.environ, TUMBLE_SOURCE_ROOT=ROOT, TUMBLE_WORK=work)
    command = ['mmdebstrap', '--mode=root', '--variant=apt']
    command += [f'--aptopt={option}' for option in APT_OPTIONS + RELEASE_APT_OPTIONS.get(release, [])]
    command += [f'--customize-hook={HOOK}', release, '/dev/null']
    print(f'mmdebstrap {release}, {len(files)} files of {ROOT} copied to /src, ./test -LE long there', flush=True)
    started = time.monotonic()
    done = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=INNER_TIMEOUT + 900)
    print(done.stdout[-20000:], flush=True)
    print(f'{release}: made, tested and removed in {time.monotonic() - started:.0f} s', flush=True)
    if done.returncode != 0:
        if not os.listdir(results) and re.search(r'^E: .*(Failed to fetch|[Cc]ould not resolve|Unable to connect|'
                                                 r'Release file)', done.stdout, re.M):
            common.skip_or_fail(f'mmdebstrap cannot reach the Debian archive for {release}')
        problems.append(f'mmdebstrap {release} ended with status {done.returncode}')
    return results


def read(path, default=''):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return default


def main(release):
    if os.geteuid() != 0:
        common.skip_or_fail('making a Debian system with mmdebstrap needs root')
    if not shutil.which('mmdebstrap'):
        common.skip_or_fail('mmdebstrap is not installed')
    problems = []
    work = tempfile.mkdtemp(prefix=f'tumble-{release}-')
    try:
        results = run_inside(release, work, problems)
        status = read(os.path.join(results, 'inner-status')).strip()
        if status != '0':
            problems.append(f'./test -LE long ended with status {status or "unknown"}')
        if read(os.path.join(results, 'run-status')).strip() != '0':
            problems.append('./run did not show the picture and end with status 0 on a key press')
        try:
            tests = inner_results(os.path.join(results, 'inner-junit.xml'))
        except (OSError, ET.ParseError) as e:
            tests = []
            problems.append(f'no test results from the inner run ({e})')
        impls = read(os.path.join(results, 'sdl_impls.txt')).splitlines()
        # Nothing but the homepage tumble does not have yet.
        validated = read(os.path.join(results, 'appstream.txt'), 'no output')
        if re.sub(r'^W: [^:]*:~: url-homepage-missing$|^\S.*Validation (was successful|failed).*$', '', validated,
                  flags=re.M).strip():
            problems.append(f'appstreamcli validate --pedantic on the metainfo: {validated}')
        # The inner screenshots go with the system: kept beside this test's output.
        for shot in glob.glob(os.path.join(results, '*.png')):
            shutil.copy(shot, os.path.join(common.OUT, f'{release}_' + os.path.basename(shot)))
    finally:
        shutil.rmtree(work, ignore_errors=True)

    counts = {o: sum(1 for _, outcome, _ in tests if outcome == o) for o in ('passed', 'skipped', 'failed')}
    print(f'{release}: ./test -LE long: {counts["passed"]} passed, {counts["skipped"]} skipped, '
          f'{counts["failed"]} failed', flush=True)
    print('\n'.join(f'  {line}' for line in impls))
    for name, outcome, output in tests:
        if outcome == 'failed':
            problems.append(f'{name} failed')
        elif outcome == 'skipped' and CANNOT_BE_HAD not in output:
            problems.append(f'{name} was skipped for another reason than its SDL 1.2 not being had: {output.strip()}')
        elif outcome == 'skipped' and name.endswith('_compat'):
            problems.append(f'{name} was skipped, but {release} has the SDL2-based SDL 1.2')
    compat = [line.split() for line in impls if line.startswith('compat ')]
    if not (compat and sdl_impl.kind(compat[0][1]) == 'compat'):
        problems.append(f'the inner run did not test the SDL2-based SDL 1.2: {impls}')
    if not counts['passed']:
        problems.append('no test passed in the inner run')
    for problem in problems:
        print(f'FAIL: {problem}')
    return 1 if problems else 0


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1]))
