#!/usr/bin/env python3
"""The in-process fuzz targets (file_guards_fuzz.cpp), as CTest runs them.

  fuzz_in_process.py libraries BUILD
      builds the libraries the Windows zip ships, instrumented
      (packaging/windows/libraries.sh --fuzz from TUMBLE_WINDOWS_SOURCES, into
      BUILD/fuzz-libraries, kept while the tarballs stay the same), then the
      targets against them (fuzz_shipped). Skipped without the sources.
  fuzz_in_process.py run NAME TARGET picture|music SECONDS [--min-edges N] [--shipped]
      writes seeds made to reach the decoders' corners, then lets libFuzzer
      mutate them and the corpus kept from earlier runs for SECONDS. Any crash,
      leak, timeout or memory blow-up fails it, naming the input libFuzzer
      kept; so does coverage short of N edges, the mark of libraries that are
      not instrumented. Prints the inputs run, their rate and the coverage,
      also into NAME.summary, which ./test prints at its end.
      --shipped: a target of the zip's libraries, skipped without the sources.

TUMBLE_TEST_OUT holds the corpus, the seeds, libFuzzer's log and what it
kept; TUMBLE_ASSETS the default picture and music, seeds too."""
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import assets, common  # noqa: E402

SOURCES = os.environ.get('TUMBLE_WINDOWS_SOURCES', '')
NO_SOURCES = 'TUMBLE_WINDOWS_SOURCES names no folder of the Windows libraries\' sources'
CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}  # by PNG colour type
ADAM7 = ((0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2))


def png(w, h, colour, depth, sample, interlaced=False, palette=0, trns=None):
    """A PNG of any colour type and depth, sample(x, y, channel) giving each
    sample (masked to the depth); palette entries of PLTE, trns tRNS's data."""
    def rows(x0, y0, dx, dy):
        xs, out = range(x0, w, dx), b''
        for y in range(y0, h, dy):
            values = [sample(x, y, c) & ((1 << depth) - 1) for x in xs for c in range(CHANNELS[colour])]
            if depth == 16:
                packed = b''.join(struct.pack('>H', v) for v in values)
            else:
                per = 8 // depth
                values += [0] * (-len(values) % per)
                packed = bytes(sum(v << (8 - depth * (i + 1)) for i, v in enumerate(values[n:n + per]))
                               for n in range(0, len(values), per))
            out += b'\0' + packed if xs else b''
        return out

    data = b''.join(rows(*p) for p in ADAM7) if interlaced else rows(0, 0, 1, 1)
    chunks = assets.png_chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, int(interlaced)))
    if palette:
        chunks += assets.png_chunk(b'PLTE', bytes((i * 67 + c * 101) % 256 for i in range(palette) for c in range(3)))
    if trns is not None:
        chunks += assets.png_chunk(b'tRNS', trns)
    return b'\x89PNG\r\n\x1a\n' + chunks + assets.png_chunk(b'IDAT', zlib.compress(data)) + assets.png_chunk(b'IEND', b'')


def picture_seeds():
    """Every colour type at every depth it allows; short palettes with pixels
    past their end, and a tRNS longer than its PLTE; colour keys; interlaced
    pictures; 1x1, 1xN and Nx1."""
    ramp = lambda x, y, c: x * 37 + y * 11 + c * 73  # noqa: E731
    seeds = {}
    for colour, depths in ((0, (1, 2, 4, 8, 16)), (2, (8, 16)), (3, (1, 2, 4, 8)), (4, (8, 16)), (6, (8, 16))):
        for depth in depths:
            seeds[f'type{colour}_{depth}bit'] = png(7, 5, colour, depth, ramp, palette=(1 << depth) if colour == 3 else 0)
            seeds[f'type{colour}_{depth}bit_interlaced'] = png(
                9, 9, colour, depth, ramp, interlaced=True, palette=(1 << depth) if colour == 3 else 0)
    for depth, entries in ((1, 1), (2, 3), (4, 5), (8, 1), (8, 200)):
        seeds[f'palette_{depth}bit_of_{entries}'] = png(6, 4, 3, depth, ramp, palette=entries)
    seeds['palette_trns_past_plte'] = png(6, 4, 3, 8, lambda x, y, c: x % 2, palette=2, trns=b'\0\x80\xff\x10')
    seeds['gray_key'] = png(6, 4, 0, 8, ramp, trns=struct.pack('>H', 11))
    seeds['rgb_key'] = png(6, 4, 2, 16, ramp, trns=struct.pack('>HHH', 37, 11, 73))
    for w, h in ((1, 1), (1, 40), (40, 1)):
        seeds[f'rgb_{w}x{h}'] = png(w, h, 2, 8, ramp)
        seeds[f'palette_{w}x{h}_past_plte'] = png(w, h, 3, 1, lambda x, y, c: 1, palette=1)
    return {name + '.png': data for name, data in seeds.items()}


def music_seeds(folder):
    """Oggs at odd rates and channel counts, some a few samples long (sox's
    "Ns" is N samples), among them rates the guard refuses."""
    for rate, channels, length in ((8000, 1, '0.05'), (11025, 3, '0.02'), (12345, 5, '20s'), (44100, 6, '0.01'),
                                   (96000, 2, '10s'), (22050, 2, '1s'), (500, 1, '0.1'), (192000, 8, '5s'),
                                   (48000, 7, '3s'), (4000, 4, '0.1')):
        subprocess.run(['sox', '-n', '-r', str(rate), '-c', str(channels),
                        os.path.join(folder, f'{rate}Hz_{channels}ch_{length}.ogg'), 'synth', length, 'sine', '440'],
                       check=True)


def ogg_head(data, most):
    """The whole pages of an Ogg stream that lie within its first most bytes."""
    end = 0
    while data[end:end + 4] == b'OggS' and end + 27 <= len(data):
        header = 27 + data[end + 26]
        page = header + sum(data[end + 27:end + header])
        if end + page > most:
            break
        end += page
    return data[:end]


def write_seeds(folder, kind):
    """The seeds, and the default file: the music only its first pages, as
    its whole 100 kB makes every run 25 times slower."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    with open(assets.default_assets()['tavrin.' + ('ogg' if kind == 'music' else 'png')], 'rb') as f:
        default = f.read()
    if kind == 'picture':
        seeds = dict(picture_seeds(), **{'tavrin.png': default})
    else:
        seeds = {'tavrin_head.ogg': ogg_head(default, 8192)}
        music_seeds(folder)
    for name, data in seeds.items():
        with open(os.path.join(folder, name), 'wb') as f:
            f.write(data)


def skip(reason):
    print(f'SKIP: {reason}', flush=True)
    sys.exit(common.SKIP_CODE)


def libraries(build):
    if not SOURCES:
        skip(NO_SOURCES)
    started = time.monotonic()
    script = os.path.join(common.SOURCE, 'packaging', 'windows', 'libraries.sh')
    for step in ([script, '--fuzz', SOURCES, os.path.join(build, 'fuzz-libraries')],
                 ['cmake', '--build', build, '--target', 'fuzz_shipped']):
        if subprocess.run(step, stdout=subprocess.DEVNULL).returncode != 0:
            print(f'FAIL: {" ".join(step)}', flush=True)
            return 1
    print(f'the instrumented libraries and their targets ready in {time.monotonic() - started:.0f} s')
    return 0


def run(name, target, kind, seconds, min_edges=0, shipped=False):
    if shipped and not SOURCES:
        skip(NO_SOURCES)
    corpus, seeds = (os.path.join(common.OUT, f'{name}_{what}') for what in ('corpus', 'seeds'))
    log, kept = os.path.join(common.OUT, f'{name}.log'), os.path.join(common.OUT, f'{name}-')
    write_seeds(seeds, kind)
    os.makedirs(corpus, exist_ok=True)
    # Each input is given 30 s: the picture guard exists for a decode that
    # never ends, and the largest picture 20 kB can hold (16383x10000 at one
    # bit a pixel) takes 7 s on the instrumented libraries. The decoders'
    # complaints on standard error are dropped, libFuzzer's own report is not.
    with open(log, 'w') as f:
        done = subprocess.run([target, f'-max_total_time={seconds}', '-timeout=30', '-rss_limit_mb=4096',
                               '-reduce_inputs=0', '-close_fd_mask=2', '-print_final_stats=1',
                               f'-artifact_prefix={kept}', corpus, seeds], stdout=f, stderr=subprocess.STDOUT)
    with open(log, errors='replace') as f:
        text = f.read()
    status = re.findall(r'^#(\d+)\s+(\w+)\s+cov: (\d+) ft: (\d+) corp: (\d+)', text, re.M)
    stats = dict(re.findall(r'^stat::(\w+):\s*(\d+)', text, re.M))
    if status:
        first, last = status[0], status[-1]
        summary = (f'{name}: {stats.get("number_of_executed_units", last[0])} inputs, '
                   f'{stats.get("average_exec_per_sec", "?")} a second; coverage {last[2]} edges, {last[3]} features '
                   f'({first[2]} once the {len(os.listdir(seeds))} seeds and the kept corpus had run); '
                   f'corpus {last[4]} inputs')
        print(f'{summary}; log {log}', flush=True)
        # ./test prints these at its end: CTest shows a test's output only when it fails.
        with open(os.path.join(common.OUT, f'{name}.summary'), 'w') as f:
            print(summary, file=f)
    if done.returncode != 0:
        # The report, from its first line to its summary.
        report = re.search(r'^(==\d+==\s*ERROR|ERROR: libFuzzer).*?(^SUMMARY: .*?$|\Z)', text, re.M | re.S)
        print(report.group(0)[:8000] if report else text[-3000:])
        summary = re.search(r'^SUMMARY: (.*)$', text, re.M) or re.search(r'ERROR: (.*)$', text, re.M)
        written = re.search(r'Test unit written to (\S+)', text)
        print(f'FAIL: {summary.group(1) if summary else f"libFuzzer ended with status {done.returncode}"}'
              f'{"" if status else ", before the seeds had all run"}; '
              f'the input is kept in {written.group(1) if written else "(none written)"}; log {log}', flush=True)
        return 1
    if int(last[2]) < min_edges:
        print(f'FAIL: coverage of {last[2]} edges, short of {min_edges}: are the libraries instrumented?', flush=True)
        return 1
    return 0


def main(args):
    if args[:1] == ['libraries'] and len(args) == 2:
        return libraries(args[1])
    if args[:1] == ['run'] and len(args) >= 5:
        options = args[5:]
        min_edges = int(options[options.index('--min-edges') + 1]) if '--min-edges' in options else 0
        return run(args[1], args[2], args[3], int(args[4]), min_edges, '--shipped' in options)
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
