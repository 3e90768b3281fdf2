#!/usr/bin/env python3
"""Carving a damaged card, side by side with PhotoRec.

Builds a FAT32 card image (mkfs.vfat and mtools, no root) holding
recordings from several writers and formats, damages it the ways cards get
damaged, then recovers it with `brevolt-salvage --carve` and with PhotoRec
(Debian's testdisk). Each recovered file must decode (ffmpeg, sox) and hold
exactly the original's audio. Prints a table per case and the carving speed
against `cat IMAGE >/dev/null`.

    bench/carve-compare.py [--salvage PATH] [--work DIR] [--speed-mib N]
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import time

SECTOR = 512
CLUSTER = 1024


def run(*args, **kwargs):
    return subprocess.run(list(args), check=True, **kwargs)


def chunks(data):
    """(id, body offset, body size) of a RIFF/RF64 file's chunks; RF64
    sizes taken from ds64."""
    out = []
    ds64 = {}
    at = 12
    while at + 8 <= len(data):
        cid = data[at:at + 4]
        size = struct.unpack_from('<I', data, at + 4)[0]
        if cid == b'ds64':
            riff, dsize = struct.unpack_from('<QQ', data, at + 8)
            ds64['data'] = dsize
        if cid == b'data' and size == 0xFFFFFFFF and 'data' in ds64:
            size = ds64['data']
        out.append((cid, at + 8, size))
        at += 8 + size + (size & 1)
    return out


def audio_of(data):
    for cid, body, size in chunks(data):
        if cid == b'data':
            return data[body:body + size]
    return None


def writers(work):
    """The recordings: (name, path, how it was made)."""
    made = []

    def sox(name, *options):
        path = os.path.join(work, name)
        run('sox', '-n', *options[:-1], path, 'synth', *options[-1].split())
        made.append((name, path, 'sox'))

    def ffmpeg(name, source, *codec):
        path = os.path.join(work, name)
        run('ffmpeg', '-v', 'error', '-y', '-f', 'lavfi', '-i', source, *codec,
            path)
        made.append((name, path, 'ffmpeg'))

    sox('a-sox-16.wav', '-r', '44100', '-b', '16', '-c', '2',
        '4 pluck C3 pluck G3')
    ffmpeg('b-ffmpeg-24.wav',
           'sine=f=220:d=3:r=48000,aformat=channel_layouts=stereo',
           '-c:a', 'pcm_s24le')
    sox('c-sox-16.wav', '-r', '48000', '-b', '16', '-c', '2',
        '3 pluck E3 pluck B3')
    sox('d-sox-float.wav', '-r', '48000', '-e', 'floating-point', '-b', '32',
        '-c', '1', '2 pluck A2')
    ffmpeg('e-ffmpeg-16.wav',
           'sine=f=330:d=3:r=48000,aformat=channel_layouts=stereo',
           '-c:a', 'pcm_s16le')
    sox('f-sox-16.wav', '-r', '48000', '-b', '16', '-c', '2',
        '3 pluck D3 pluck A3')
    ffmpeg('h-ffmpeg-rf64.wav',
           'sine=f=440:d=2:r=48000,aformat=channel_layouts=stereo',
           '-c:a', 'pcm_s24le', '-rf64', 'always')
    sox('ref.wav', '-r', '48000', '-b', '16', '-c', '2', '1 sine 440')
    # The headerless take: raw audio in the reference's format.
    raw = os.path.join(work, 'g-raw.wav')
    run('sox', '-n', '-r', '48000', '-b', '16', '-c', '2', raw, 'synth', '3',
        'pluck', 'F3', 'pluck', 'C4')
    made.append(('g-raw.wav', raw, 'sox, header removed'))
    return made


def find(image, needle, start=0):
    at = image.find(needle, start)
    assert at >= 0, 'not in the image'
    return at


def build_card(work, made):
    """A card image with one case of damage per recording; returns the
    cases as (name, how damaged, original audio)."""
    img = os.path.join(work, 'card.img')
    if os.path.exists(img):
        os.remove(img)
    run('mkfs.vfat', '-F', '32', '-s', str(CLUSTER // SECTOR), '-C', img,
        str(80 * 1024), stdout=subprocess.DEVNULL)
    files = {name: open(path, 'rb').read() for name, path, _ in made}
    note = os.path.join(work, 'notes.txt')
    with open(note, 'w') as out:
        out.write('take list\n' * 300)
    order = ['a-sox-16.wav', 'b-ffmpeg-24.wav', 'c-sox-16.wav', 'notes.txt',
             'd-sox-float.wav', 'f-sox-16.wav', 'h-ffmpeg-rf64.wav']
    for name in order:
        path = note if name == 'notes.txt' else os.path.join(work, name)
        run('mcopy', '-i', img, path, '::' + name)
    run('mdel', '-i', img, '::b-ffmpeg-24.wav')
    data = bytearray(open(img, 'rb').read())
    cases = []

    def at(name):
        return find(data, files[name][:4096])

    cases.append(('a-sox-16.wav', 'intact', audio_of(files['a-sox-16.wav'])))
    cases.append(('b-ffmpeg-24.wav', 'deleted',
                  audio_of(files['b-ffmpeg-24.wav'])))
    # Never finalised: RIFF and data sizes 0, the notes right after it.
    c = at('c-sox-16.wav')
    struct.pack_into('<I', data, c + 4, 0)
    dpos = files['c-sox-16.wav'].find(b'data')
    struct.pack_into('<I', data, c + dpos + 4, 0)
    cases.append(('c-sox-16.wav', 'unfinalised, another file after it',
                  audio_of(files['c-sox-16.wav'])))
    cases.append(('d-sox-float.wav', 'intact, float',
                  audio_of(files['d-sox-float.wav'])))
    # First sector zeroed: the header is gone, and the audio in it.
    f = at('f-sox-16.wav')
    data[f:f + SECTOR] = bytes(SECTOR)
    fbody = files['f-sox-16.wav'].find(b'data') + 8
    # What survives, in place: the lost audio is silence, so that the take
    # keeps its length.
    lost = SECTOR - fbody
    cases.append(('f-sox-16.wav', 'first sector zeroed',
                  bytes(lost) + audio_of(files['f-sox-16.wav'])[lost:]))
    # RF64 never finalised: ds64 sizes zeroed.
    h = at('h-ffmpeg-rf64.wav')
    struct.pack_into('<QQQ', data, h + 20, 0, 0, 0)
    cases.append(('h-ffmpeg-rf64.wav', 'unfinalised RF64, empty after it',
                  audio_of(files['h-ffmpeg-rf64.wav'])))
    # Written where no directory entry or FAT chain knows it: a take whose
    # entry was never written, and audio with no header at all.
    free = len(data) * 3 // 4 // CLUSTER * CLUSTER
    e = files['e-ffmpeg-16.wav']
    data[free:free + len(e)] = e
    cases.append(('e-ffmpeg-16.wav', 'no directory entry', audio_of(e)))
    g = audio_of(files['g-raw.wav'])
    gat = (free + len(e) + 64 * CLUSTER) // CLUSTER * CLUSTER
    data[gat:gat + len(g)] = g
    cases.append(('g-raw.wav', 'no header at all (raw audio)', g))
    open(img, 'wb').write(data)
    return img, cases


def decodes(path):
    ok_ffmpeg = subprocess.run(
        ['ffmpeg', '-v', 'error', '-i', path, '-f', 'null', '-'],
        capture_output=True).returncode == 0
    ok_sox = subprocess.run(['sox', path, '-n'],
                            capture_output=True).returncode == 0
    return ok_ffmpeg and ok_sox


def judge(recovered, original):
    """How the best recovered file matches the original audio."""
    best = 'missed'
    for path in recovered:
        data = open(path, 'rb').read()
        audio = audio_of(data) if data[:4] in (b'RIFF', b'RF64') else None
        if audio is None:
            continue
        if audio == original:
            return ('exact' if decodes(path) else 'exact, does not decode'), path
        if original.startswith(audio) and len(audio) > 0:
            best = 'short by %d bytes' % (len(original) - len(audio))
        elif audio.startswith(original):
            best = '%d bytes too many' % (len(audio) - len(original))
        elif original[:4096] in audio or audio[:4096] in original:
            best = 'differs'
    return best, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--salvage', default='build/default/src/salvage/'
                        'brevolt-salvage')
    parser.add_argument('--work', default='/tmp/brevolt-carve-bench')
    parser.add_argument('--speed-mib', type=int, default=1024)
    args = parser.parse_args()
    salvage = os.path.abspath(args.salvage)
    # Only a folder this script made is emptied: it holds its mark.
    mark = os.path.join(args.work, '.carve-compare')
    if os.path.exists(args.work):
        if not os.path.exists(mark):
            sys.exit('carve-compare: %s exists and was not made by this '
                     'script; give another --work' % args.work)
        shutil.rmtree(args.work)
    os.makedirs(args.work)
    open(mark, 'w').close()
    made = writers(args.work)
    img, cases = build_card(args.work, made)
    ref = os.path.join(args.work, 'ref.wav')

    ours = os.path.join(args.work, 'brevolt')
    proc = subprocess.run([salvage, '--carve', img, '--like', ref, '-d', ours,
                           '-f', 'jsonl', '-q'], capture_output=True,
                          text=True)
    lines = [json.loads(line) for line in proc.stdout.splitlines()]
    ours_files = [line['copy'] for line in lines if line.get('copy')]

    theirs = os.path.join(args.work, 'photorec')
    os.makedirs(theirs)
    subprocess.run(['photorec', '/log', '/d', theirs + '/recup', '/cmd', img,
                    'fileopt,everything,disable,riff,enable,wholespace,'
                    'search'],
                   capture_output=True, cwd=args.work)
    theirs_files = []
    for root, _, names in os.walk(args.work):
        if os.path.basename(root).startswith('recup'):
            theirs_files += [os.path.join(root, n) for n in sorted(names)
                             if n.endswith('.wav')]

    print('| case | damage | brevolt-salvage --carve | PhotoRec |')
    print('|---|---|---|---|')
    failures = 0
    for name, damage, original in cases:
        mine, path = judge(ours_files, original)
        other, _ = judge(theirs_files, original)
        line = next((l for l in lines if l.get('copy') == path), {})
        how = ' (%s, %s)' % (line['kind'], line['end']) if line else ''
        print('| %s | %s | %s%s | %s |' % (name, damage, mine, how, other))
        if not mine.startswith('exact') or 'not' in mine:
            failures += 1
    print('\nbrevolt-salvage: %d copies; PhotoRec: %d files' %
          (len(ours_files), len(theirs_files)))

    if args.speed_mib > 0:
        big = os.path.join(args.work, 'big.img')
        with open(big, 'wb') as out:
            chunk = open(img, 'rb').read()
            while out.tell() < args.speed_mib << 20:
                out.write(chunk)
        run('cat', big, stdout=subprocess.DEVNULL)

        def drop_caches():
            """True where the page cache could be emptied (root)."""
            try:
                os.sync()
                with open('/proc/sys/vm/drop_caches', 'w') as out:
                    out.write('3\n')
                return True
            except OSError:
                return False

        def timed(cmd, cold):
            if cold:
                drop_caches()
            else:
                subprocess.run(['cat', big], stdout=subprocess.DEVNULL)
            start = time.monotonic()
            subprocess.run(cmd, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            return time.monotonic() - start

        out = os.path.join(args.work, 'speed')
        commands = {
            'cat': ['cat', big],
            'headers only': [salvage, '--carve', big, '-n', '-q', '-d', out],
            'with --like': [salvage, '--carve', big, '-n', '-q', '-d', out,
                            '--like', ref],
        }
        size = os.path.getsize(big) / (1 << 20)
        for cold in ((True, False) if drop_caches() else (False,)):
            # Rounds in turn, so that a slow spell of the disk falls on
            # every command alike; the median of each.
            times = {name: [] for name in commands}
            for _ in range(7):
                for name, cmd in commands.items():
                    times[name].append(timed(cmd, cold))
            median = {name: sorted(t)[len(t) // 2]
                      for name, t in times.items()}
            for name in ('headers only', 'with --like'):
                print('carving %s, %s cache: %.0f MiB/s, cat %.0f MiB/s: '
                      '%.2f x cat' % (name, 'cold' if cold else 'warm',
                                      size / median[name],
                                      size / median['cat'],
                                      median['cat'] / median[name]))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
