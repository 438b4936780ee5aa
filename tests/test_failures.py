#!/usr/bin/env python3
"""What tumble does when a library call fails or a file is missing: the fatal
lines, word for word, with status 1 and the library shut down after the line;
the failures it rides out (a frame's turned picture, the sound)."""
import os
import pty
import re
import select
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import assets, common, sdl_impl, tumble, xvfb  # noqa: E402

MUSIC_LINE = 'could not load "tavrin.ogg" ({}) - easter egg #1 won\'t have music\n'
PICTURE_LINE = 'couldn\'t load image "tavrin.png" ({})\n'
# The sound's own reasons: for a driver that does not exist, and for the disk
# driver's file that cannot be made.
NO_DRIVER = "Audio target 'nosuch' not available" if common.SDL == 'compat' else 'No available audio device'
DISK_FILE_NOT_MADE = re.compile(r"Couldn't open /nonexistent/x(: No such file or directory)?")  # SDL2 2.32 adds why


class Fatal(unittest.TestCase):
    def assert_fatal(self, r, line):
        """Status 1, exactly this line, written and flushed once the display
        has been let go, then the rest of SDL shut down."""
        self.assertEqual((r.status, r.stderr), (1, line))
        self.assertEqual([c.name for c in r.calls[-3:]], ['SDL_QuitSubSystem', 'fflush', 'SDL_Quit'])
        self.assertEqual([c.args for c in r.calls[-3:-1]], [{'flags': 0x20}, {'stream': 'stderr'}])

    def test_start_up_failures(self):
        disp = xvfb.display(640, 480)
        # Everything, then, what started let go, the display and timer alone:
        # both fail.
        r = tumble.run(disp, fail=['SDL_Init'])
        self.assert_fatal(r, "couldn't initialize SDL (injected SDL_Init failure)\n")
        self.assertEqual([(c.name, c.args.get('flags')) for c in r.calls],
                         [('SDL_Init', 0xFFFF), ('SDL_QuitSubSystem', 0xFFFF), ('SDL_Init', 0x21),
                          ('SDL_QuitSubSystem', 0x20), ('fflush', None), ('SDL_Quit', None)])

        r = tumble.run(disp, fail=['SDL_SetVideoMode'])
        self.assert_fatal(r, "couldn't create window (injected SDL_SetVideoMode failure)\n")
        self.assertFalse(r.named('rand'))

        # The PNG decoder fails; then the conversion.
        for failed in ('IMG_LoadPNG_RW', 'SDL_DisplayFormat'):
            with self.subTest(failed):
                r = tumble.run(disp, fail=[failed])
                self.assertEqual(r.named('IMG_LoadPNG_RW', 'SDL_DisplayFormat')[-1].name, failed)
                self.assert_fatal(r, PICTURE_LINE.format(f'injected {failed} failure'))
                self.assertFalse(r.named('SDL_Flip', 'Mix_OpenAudio'))

    def test_missing_picture(self):
        # After the display took the full screen and the three draws were made.
        r = tumble.run(xvfb.display(640, 480), files={'tavrin.png': None})
        self.assert_fatal(r, PICTURE_LINE.format("Couldn't open tavrin.png"))
        self.assertEqual([c.name for c in r.calls[:6]],
                         ['SDL_Init', 'SDL_SetVideoMode', 'SDL_ShowCursor', 'rand', 'rand', 'rand'])

    def test_screen_too_wide_for_a_row_count(self):
        # 16384 pixels at 4 bytes pass a surface's 16-bit pitch.
        r = tumble.run(xvfb.display(16384, 64))
        self.assert_fatal(r, "couldn't create window ({})\n".format(
            'a 16384-pixel-wide screen is too wide for SDL 1.2' if common.SDL == 'compat'
            else 'A scanline is too wide'))
        self.assertFalse(r.named('SDL_FillRect', 'rand'))

    def test_no_display_on_a_terminal(self):
        # Classic SDL falls back to a text-mode driver that takes over the
        # terminal's alternate screen; the line must come after it is left.
        # The SDL2-based one over SDL2 falls back to drawing into memory, where
        # nothing would be seen and no key could end it: tumble refuses it,
        # also when the sound cannot start. Over SDL3 there is no such
        # fall-back, and the display does not start.
        for audio in ('dummy', 'nosuch'):
            with self.subTest(audio=audio):
                self.no_display_on_a_terminal(audio)

    def no_display_on_a_terminal(self, audio):
        env = {k: v for k, v in tumble.base_env(xvfb.display(640, 480), audio).items() if k != 'DISPLAY'}
        pid, fd = pty.fork()
        if pid == 0:
            os.chdir(common.workdir(assets.small_assets()))
            os.execve(common.BIN, [common.BIN], dict(env, TERM='xterm'))
        out, deadline = b'', time.monotonic() + 20
        while time.monotonic() < deadline:
            if not select.select([fd], [], [], 1)[0]:
                continue
            try:
                part = os.read(fd, 65536)
            except OSError:  # the other end is gone
                break
            if not part:
                break
            out += part
        os.close(fd)
        ended, wait_status = os.waitpid(pid, os.WNOHANG)
        while not ended and time.monotonic() < deadline + 5:
            time.sleep(0.1)
            ended, wait_status = os.waitpid(pid, os.WNOHANG)
        if not ended:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            self.fail(f'tumble still running after 20 s without a display: {out!r}')
        self.assertEqual(os.waitstatus_to_exitcode(wait_status), 1, out)
        self.assertRegex(out.decode(errors='replace'), {
            'classic': r"\x1b\[\?1049l[^\n]*couldn't create window \(.+\)\r\n$",
            'compat': r"(^|\n)couldn't initialize SDL \(no display found\)\r\n$",
            'compat over SDL3': r"(^|\n)couldn't initialize SDL \(No available video device\)\r\n$",
        }[common.SDL + (' over SDL3' if common.SDL == 'compat' and sdl_impl.stack() == 'SDL3' else '')])

    def test_failed_flip_first_and_later(self):
        disp = xvfb.display(640, 480)
        for frame in (0, 500):
            with self.subTest(frame=frame):
                r = tumble.run(disp, fail=[f'SDL_Flip@{frame}'], events=[f'{frame + 10}:quit'])
                self.assert_fatal(r, "error updating screen (injected SDL_Flip failure)\n")
                self.assertEqual(r.flips, frame + 1)
                self.assertEqual(r.named('SDL_Flip')[-1].res, {'r': -1})
                self.assertFalse(r.named('SDL_Delay')[frame:], 'no wait after the failed flip')


class RiddenOut(unittest.TestCase):
    def test_no_turned_picture_skips_only_the_drawing(self):
        disp = xvfb.display(640, 480)
        r = tumble.run(disp, fail=['rotozoomSurface@3'], events=['6:quit'])
        self.assertEqual((r.status, r.stderr, r.flips), (0, '', 7))
        for n in range(7):
            names = [c.name for c in r.frame(n)
                     if c.name not in ('SDL_PollEvent', 'SDL_MapRGB', 'SDL_QuitSubSystem', 'SDL_Quit')]
            drawing = [] if n == 3 else ['SDL_UpperBlit', 'SDL_FreeSurface']
            self.assertEqual(names, ['SDL_FillRect', 'rotozoomSurface'] + drawing + ['SDL_Flip', 'SDL_Delay'], n)

        r = tumble.run(disp, fail=['rotozoomSurface@0-'], events=['20:quit'])
        self.assertEqual((r.status, r.stderr, r.flips), (0, '', 21))
        self.assertFalse(r.named('SDL_UpperBlit'))

        # A failed blit is ignored: the turned picture is still freed, the frame shown.
        r = tumble.run(disp, fail=['SDL_UpperBlit@0-'], events=['20:quit'])
        self.assertEqual((r.status, r.stderr, r.flips), (0, '', 21))
        self.assertLessEqual({c.res['s'] for c in r.named('rotozoomSurface')},
                             {c.args['s'] for c in r.named('SDL_FreeSurface')})

    def assert_music_line(self, r, reason):
        """The line once, with reason, flushed before the first frame was
        shown; the play request made all the same; the animation goes on and
        quits with 0."""
        self.assertEqual(r.status, 0)
        if isinstance(reason, re.Pattern):
            self.assertRegex(r.stderr, '^' + re.escape(MUSIC_LINE).replace(r'\{\}', reason.pattern) + '$')
        else:
            self.assertEqual(r.stderr, MUSIC_LINE.format(reason))
        flushes = [i for i, c in enumerate(r.calls) if c.name == 'fflush' and c.args['stream'] == 'stderr']
        self.assertEqual(len(flushes), 1)
        self.assertLess(flushes[0], r.calls.index(r.named('SDL_Flip')[0]))
        self.assertEqual(r.named('Mix_PlayChannelTimed')[0].args, {'channel': 0, 'chunk': 'null', 'loops': -1,
                                                                   'ticks': -1})
        self.assertEqual(r.flips, 6)

    def test_sound_failures(self):
        disp = xvfb.display(640, 480)
        self.assert_music_line(tumble.run(disp, files={'tavrin.ogg': None}, events=['5:quit']),
                               "Couldn't open tavrin.ogg")
        self.assert_music_line(tumble.run(disp, fail=['Mix_LoadWAV_RW'], events=['5:quit']),
                               'injected Mix_LoadWAV_RW failure')
        # A device that will not open gives the mixer's own reason, and the
        # music is not read.
        r = tumble.run(disp, fail=['Mix_OpenAudio'], events=['5:quit'])
        self.assert_music_line(r, 'injected Mix_OpenAudio failure')
        self.assertEqual([c.name for c in r.named('Mix_AllocateChannels', 'open', 'Mix_PlayChannelTimed')
                          if c.name != 'open' or c.args['file'] == 'tavrin.ogg'],
                         ['Mix_AllocateChannels', 'Mix_PlayChannelTimed'])
        # Really: the disk driver's file cannot be made.
        r = tumble.run(disp, env={'SDL_AUDIODRIVER': 'disk', 'SDL_DISKAUDIOFILE': '/nonexistent/x'}, events=['5:quit'])
        self.assert_music_line(r, DISK_FILE_NOT_MADE)

        # A sound driver that cannot start (here one that does not exist, as
        # with a sound server that is not running) keeps SDL_Init of everything
        # from succeeding on the SDL2-based SDL; the display and timer start
        # alone, and the mixer does not start the sound again (a hung server
        # would make it wait as long once more, with the screen taken). The
        # classic SDL starts without sound, and the mixer's open says why.
        r = tumble.run(disp, env={'SDL_AUDIODRIVER': 'nosuch'}, events=['5:quit'])
        inits = [(c.args['flags'], c.res['r']) for c in r.named('SDL_Init')]
        self.assert_music_line(r, NO_DRIVER)
        if common.SDL == 'compat':
            self.assertEqual(inits, [(0xFFFF, -1), (0x21, 0)])
            self.assertFalse(r.named('Mix_OpenAudio', 'Mix_LoadWAV_RW'))
        else:
            self.assertEqual(inits, [(0xFFFF, 0)])
            self.assertEqual(r.named('Mix_OpenAudio')[0].res, {'r': -1})

        # A start that failed before anything had started never came to the
        # sound: it is started alone, and the music line, if any, is its own.
        for driver, line in (('dummy', ''), ('nosuch', MUSIC_LINE.format(NO_DRIVER))):
            with self.subTest(driver=driver):
                r = tumble.run(disp, fail=['SDL_Init#1'], env={'SDL_AUDIODRIVER': driver}, events=['5:quit'])
                self.assertEqual((r.status, r.stderr, r.flips), (0, line, 6))
                self.assertEqual([c.args['flags'] for c in r.named('SDL_Init')], [0xFFFF, 0x21, 0x10])

        # The display alone fails at the first start, its X server not up yet,
        # and works at the second. The classic SDL had started its timer only:
        # the sound, which comes after the display, was never reached, and
        # starts alone. The SDL2-based one lets all it started go again, so
        # nothing tells whether its sound failed or hung: it is left alone.
        r = tumble.run(disp, env={'TUMBLE_SHIM_NO_DISPLAY': '1', 'SDL_VIDEODRIVER': 'x11', 'SDL_AUDIODRIVER': 'dummy'},
                       events=['5:quit'])
        flags = [c.args['flags'] for c in r.named('SDL_Init')]
        if common.SDL == 'compat':
            self.assertEqual((r.status, r.flips, flags), (0, 6, [0xFFFF, 0x21]))
        else:
            self.assertEqual((r.status, r.stderr, r.flips, flags), (0, '', 6, [0xFFFF, 0x21, 0x10]))
            self.assertEqual(r.named('Mix_PlayChannelTimed')[0].args['chunk'], 'set')

    def test_clean_up_at_exit_held_to_the_shutdowns_bound(self):
        # What runs once main has returned (the libraries' clean-up, here the
        # shim's, hanging) is cut 2 s after the shutdown began, with the status.
        disp = xvfb.display(640, 480)
        for status, events, fail in ((0, ['5:quit'], []), (1, [], ['SDL_SetVideoMode'])):
            with self.subTest(status=status):
                r = tumble.run(disp, events=events, fail=fail, env={'TUMBLE_SHIM_EXIT_HANG': '60'}, timeout=20)
                ended = time.monotonic_ns()
                self.assertEqual(r.status, status, r)
                self.assertFalse([c for c in r.log if c.name == 'end'], 'cut short in the clean-up')
                self.assertLess(ended - r.named('SDL_Quit')[0].t, 5e9)

    def test_standard_error_closed_or_unread(self):
        # Nothing may take descriptor 2 (the X connection would, and then the
        # music line would be written into it).
        disp = xvfb.display(640, 480)
        r = tumble.run(disp, files={'tavrin.ogg': None}, events=['5:quit'], wrap=['sh', '-c', 'exec "$0" 2>&-'],
                       timeout=20)
        self.assertEqual((r.status, r.stderr, r.flips), (0, '', 6))
        self.assertEqual(len(r.named('fflush')), 1)
        # A pipe whose reader has gone: the lines are lost, nothing else.
        # (Python ignores SIGPIPE, and exec would pass that on.)
        unread = [sys.executable, '-c', 'import os, signal, sys; r, w = os.pipe(); os.close(r); os.dup2(w, 2); '
                  'signal.signal(signal.SIGPIPE, signal.SIG_DFL); os.execv(sys.argv[1], sys.argv[1:])']
        for missing, status in (('tavrin.ogg', 0), ('tavrin.png', 1)):
            with self.subTest(missing=missing):
                r = tumble.run(disp, files={missing: None}, events=['5:quit'], wrap=unread, timeout=20)
                self.assertEqual((r.status, r.stderr, r.flips), (status, '', 6 if status == 0 else 0))


if __name__ == '__main__':
    unittest.main()
