#!/usr/bin/env python3
"""How well brevolt-scan --audio finds damage inside the samples.

Builds a corpus of real recordings that Debian packages ship (orchestral
game music decoded from Ogg Vorbis, the ALSA speaker-test voices, speech
from espeak-ng) in several sample formats, adds synthetic edge cases (test
tones, square waves, white noise, digital silence with fades), scans it
clean, then plants one fault per copy and scans the copies. Prints the
confusion table: per fault kind how many were found and missed, and the
findings above "note" on the clean corpus per hour of audio.

  bench/audio-corpus.py [--scan build/default/src/scan/brevolt-scan]
                        [--work build/audio-corpus] [--faults-per-kind 40]

The music comes from the Debian packages wesnoth-1.16-music and
extremetuxracer-data, the voices from alsa-utils (scripts/install-deps bench
installs them). Each fault is planted where the audio sounds (at least
-40 dBFS around it): in digital silence a zeroed sector changes nothing.
"""
import argparse
import array
import glob
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import time

MUSIC = sorted(glob.glob("/usr/share/games/wesnoth/1.16/data/core/music/*.ogg") +
               glob.glob("/usr/share/games/etr/music/*.ogg"))
VOICES = sorted(glob.glob("/usr/share/sounds/alsa/*.wav"))

# ffmpeg sample formats the music is decoded to, in turn.
FORMATS = [
    ("s16", ["-c:a", "pcm_s16le", "-ac", "2", "-ar", "44100"]),
    ("s24", ["-c:a", "pcm_s24le", "-ac", "2", "-ar", "48000"]),
    ("f32", ["-c:a", "pcm_f32le", "-ac", "2", "-ar", "44100"]),
    ("s16mono", ["-c:a", "pcm_s16le", "-ac", "1", "-ar", "48000"]),
    ("u8", ["-c:a", "pcm_u8", "-ac", "1", "-ar", "22050"]),
    ("s32", ["-c:a", "pcm_s32le", "-ac", "2", "-ar", "96000"]),
]

SYNTHETIC = [
    ("tone-1k-48k-s16.wav", "-r 48000 -c 2 -b 16", "synth 60 sine 1000 gain -6"),
    ("tone-997-44k-s24.wav", "-r 44100 -c 2 -b 24", "synth 60 sine 997 gain -1"),
    ("tone-440-8bit.wav", "-r 8000 -c 1 -b 8", "synth 30 sine 440"),
    ("square-100-s16.wav", "-r 44100 -c 1 -b 16", "synth 30 square 100 gain -3"),
    ("square-1k-s24.wav", "-r 48000 -c 2 -b 24", "synth 30 square 1000 gain -3"),
    ("white-noise-s16.wav", "-r 44100 -c 2 -b 16", "synth 60 whitenoise gain -2"),
    ("white-noise-s24.wav", "-r 96000 -c 2 -b 24", "synth 30 whitenoise gain -2"),
    ("pink-noise-f32.wav", "-r 48000 -c 2 -e floating-point -b 32", "synth 30 pinknoise"),
    ("sweep-s16.wav", "-r 48000 -c 2 -b 16", "synth 60 sine 20-20000 gain -3"),
]

SPEECH = [
    "The archive holds forty thousand recordings, each checked every quarter.",
    "Field recordists come back with cards full of takes from long days outside.",
    "A sample library is only as good as the files that still open in ten years.",
]


def run(*args, **kwargs):
    return subprocess.run(args, check=True, **kwargs)


def data_chunk(path):
    """(data offset, data size, format tag, channels, bits) of a WAV file."""
    with open(path, "rb") as f:
        head = f.read(12)
        assert head[:4] in (b"RIFF", b"RF64") and head[8:12] == b"WAVE", path
        tag = channels = bits = 0
        while True:
            header = f.read(8)
            if len(header) < 8:
                raise ValueError("no data chunk in " + path)
            cid, size = header[:4], struct.unpack("<I", header[4:])[0]
            if cid == b"fmt ":
                body = f.read(size + (size & 1))
                tag, channels = struct.unpack("<HH", body[:4])
                bits = struct.unpack("<H", body[14:16])[0]
                if tag == 0xFFFE:
                    tag = struct.unpack("<H", body[24:26])[0]
            elif cid == b"data":
                return f.tell(), size, tag, channels, bits
            else:
                f.seek(size + (size & 1), 1)


def level(data, at, fmt, span=4096):
    """Mean absolute sample (full scale 1) of the frames around byte `at`."""
    tag, channels, bits = fmt
    width = bits // 8
    lo = max(0, at - span)
    lo -= lo % (width * channels)
    chunk = data[lo:at + span]
    chunk = chunk[:len(chunk) - len(chunk) % (width * channels)]
    if tag == 3:
        values = array.array("f", chunk)
        return sum(abs(v) for v in values) / max(1, len(values))
    if width == 1:
        return sum(abs(b - 128) for b in chunk) / 128 / max(1, len(chunk))
    if width == 2:
        values = array.array("h", chunk)
        return sum(abs(v) for v in values) / 32768 / max(1, len(values))
    if width == 4:
        values = array.array("i", chunk)
        return sum(abs(v) for v in values) / 2**31 / max(1, len(values))
    total = 0
    for i in range(0, len(chunk), 3):
        v = int.from_bytes(chunk[i:i + 3], "little", signed=True)
        total += abs(v)
    return total / 2**23 / max(1, len(chunk) // 3)


def make_corpus(clean):
    os.makedirs(clean, exist_ok=True)
    made = []
    for i, ogg in enumerate(MUSIC):
        name, options = FORMATS[i % len(FORMATS)]
        out = os.path.join(clean, "music-%02d-%s-%s.wav" % (
            i, name, os.path.splitext(os.path.basename(ogg))[0]))
        if not os.path.exists(out):
            run("ffmpeg", "-v", "error", "-y", "-i", ogg, *options, out)
        made.append(out)
    for voice in VOICES:
        out = os.path.join(clean, "voice-" + os.path.basename(voice))
        shutil.copyfile(voice, out)
        made.append(out)
    for i, text in enumerate(SPEECH):
        out = os.path.join(clean, "speech-%d.wav" % i)
        run("espeak-ng", "-w", out, text)
        made.append(out)
    for name, output, effect in SYNTHETIC:
        out = os.path.join(clean, name)
        if not os.path.exists(out):
            run("sox", "-n", *output.split(), out, *effect.split(),
                stderr=subprocess.DEVNULL)
        made.append(out)
    # Digital silence with fades: tone bursts faded in and out, exact zeros
    # between them.
    out = os.path.join(clean, "fades-silence-s16.wav")
    if not os.path.exists(out):
        parts = []
        for j in range(6):
            part = os.path.join(clean, ".part%d.wav" % j)
            run("sox", "-n", "-r", "44100", "-c", "2", "-b", "16", part,
                "synth", "3", "sine", str(220 * (j + 1)), "fade", "t", "0.5",
                "3", "1", "pad", "0", str(1 + j * 0.37))
            parts.append(part)
        run("sox", *parts, out)
        for part in parts:
            os.remove(part)
    made.append(out)
    return made


def scan(program, args):
    result = subprocess.run([program, "-q", "-f", "jsonl", "--all", *args],
                            stdout=subprocess.PIPE, check=False)
    if result.returncode not in (0, 1):
        sys.exit("brevolt-scan failed with status %d" % result.returncode)
    return [json.loads(line) for line in result.stdout.splitlines()]


def above_note(row):
    return [f for f in row.get("findings", []) if f["severity"] != "note"]


# Fault kinds: name, the finding that must report it, which files suit it,
# and how it is planted into a copy's bytes (data, start, end, fmt, rng) ->
# the offset of the fault.
def plant_zero(size):
    def plant(data, start, end, fmt, rng):
        at = sounding_offset(data, start, end, fmt, rng, size)
        at -= at % size
        data[at:at + size] = bytes(size)
        return at
    return plant


def plant_lost(data, start, end, fmt, rng):
    at = sounding_offset(data, start, end, fmt, rng, 1)
    del data[at]
    data.append(0)  # the same size: the header still fits
    return at


def plant_inserted(data, start, end, fmt, rng):
    at = sounding_offset(data, start, end, fmt, rng, 1)
    data.insert(at, rng.randrange(256))
    del data[-1]
    return at


README = open(os.path.join(os.path.dirname(__file__), "..", "README.md"), "rb").read()


def plant_text(data, start, end, fmt, rng):
    at = sounding_offset(data, start, end, fmt, rng, 8192)
    offset = rng.randrange(0, len(README) - 8192)
    data[at:at + 8192] = README[offset:offset + 8192]
    return at


OTHER_FILES = [p for p in ["/usr/bin/ls", "/usr/share/doc/alsa-utils/copyright"]
               if os.path.exists(p)]


def plant_other_file(data, start, end, fmt, rng):
    # The head of another file over a sector, as a misdirected write puts it.
    at = sounding_offset(data, start, end, fmt, rng, 8192)
    at -= at % 512
    candidates = sorted(glob.glob("/usr/share/games/etr/**/*.png", recursive=True))[:20]
    candidates += sorted(glob.glob("/usr/share/games/wesnoth/1.16/data/core/music/*.ogg"))[:5]
    candidates += ["/usr/bin/ls"]
    other = open(rng.choice(candidates), "rb").read(8192)
    data[at:at + len(other)] = other
    return at


def plant_repeat(data, start, end, fmt, rng):
    at = sounding_offset(data, start, end, fmt, rng, 4096)
    at -= at % 4096
    for _ in range(100):
        source = rng.randrange(start + 4096, at - 4096) if at - start > 16384 else at - 4096
        source -= source % 4096
        if source + 4096 <= at and level(data, source, fmt) > 0.01:
            break
    data[at:at + 4096] = data[source:source + 4096]
    return at


def sounding_offset(data, start, end, fmt, rng, size):
    for _ in range(200):
        at = rng.randrange(start + 65536, end - 65536 - size)
        if level(data, at, fmt) > 0.01 and level(data, at + size, fmt) > 0.01:
            return at
    raise LookupError("no sounding spot")


def pcm(fmt, widths):
    tag, _, bits = fmt
    return tag == 1 and bits // 8 in widths


KINDS = [
    ("zeroed 512-byte sector", "zeroed-sectors", lambda f: True, plant_zero(512)),
    ("zeroed 4 KiB", "zeroed-sectors", lambda f: True, plant_zero(4096)),
    ("lost byte, 16-bit", "frame-slip", lambda f: pcm(f, (2,)), plant_lost),
    ("lost byte, 24-bit", "frame-slip", lambda f: pcm(f, (3,)), plant_lost),
    ("inserted byte, 16-bit", "frame-slip", lambda f: pcm(f, (2,)), plant_inserted),
    ("inserted byte, 24-bit", "frame-slip", lambda f: pcm(f, (3,)), plant_inserted),
    ("8 KiB of text", "foreign-bytes", lambda f: True, plant_text),
    ("8 KiB of another file", "foreign-bytes", lambda f: True, plant_other_file),
    ("repeated 4 KiB block", "repeated-block", lambda f: True, plant_repeat),
]


def found_near(row, finding, at):
    for f in row.get("findings", []):
        if f["id"] != finding:
            continue
        # A slip shows from where the audio sounds again at the new phase.
        if finding == "frame-slip" and at - 8192 <= f["offset"]:
            return True
        if abs(f["offset"] - at) <= 8192:
            return True
    return False


def bit_flip_trial(program, clean_files, work, rng, count):
    """A bit flipped with the time of writing restored: audio-changed?"""
    folder = os.path.join(work, "flip")
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    chosen = rng.sample(clean_files, min(count, len(clean_files)))
    for path in chosen:
        shutil.copyfile(path, os.path.join(folder, os.path.basename(path)))
    catalog = os.path.join(work, "flip.db")
    for suffix in ("", "-wal", "-shm"):
        if os.path.exists(catalog + suffix):
            os.remove(catalog + suffix)
    scan(program, ["--audio", "--catalog", catalog, folder])
    for path in chosen:
        copy = os.path.join(folder, os.path.basename(path))
        start, size, *_ = data_chunk(copy)
        stat = os.stat(copy)
        with open(copy, "r+b") as f:
            at = start + rng.randrange(size)
            f.seek(at)
            byte = f.read(1)[0]
            f.seek(at)
            f.write(bytes([byte ^ (1 << rng.randrange(8))]))
        os.utime(copy, ns=(stat.st_atime_ns, stat.st_mtime_ns))
    rows = scan(program, ["--audio", "--catalog", catalog, "--recheck", folder])
    caught = sum(1 for r in rows
                 if any(f["id"] == "audio-changed" for f in r.get("findings", [])))
    return caught, len(chosen)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--scan", default=os.path.join(here, "..", "build", "default",
                                                       "src", "scan", "brevolt-scan"))
    parser.add_argument("--work", default=os.path.join(here, "..", "build", "audio-corpus"))
    parser.add_argument("--faults-per-kind", type=int, default=40)
    parser.add_argument("--seed", type=int, default=1)
    options = parser.parse_args()
    if not MUSIC:
        sys.exit("no music found: scripts/install-deps bench installs "
                 "wesnoth-1.16-music and extremetuxracer-data")
    rng = random.Random(options.seed)
    clean = os.path.join(options.work, "clean")
    files = make_corpus(clean)

    started = time.monotonic()
    rows = scan(options.scan, ["--audio", clean])
    seconds = 0.0
    false_findings = []
    for row in rows:
        start, size, tag, channels, bits = data_chunk(row["path"])
        seconds += size / (channels * (bits // 8)) / row["sample_rate"]
        false_findings += [(row["path"], f) for f in above_note(row)]
    hours = seconds / 3600
    print("clean corpus: %d files, %.2f hours of audio, scanned in %.1f s" %
          (len(rows), hours, time.monotonic() - started))
    print("findings above note on the clean corpus: %d (%.2f per hour)" %
          (len(false_findings), len(false_findings) / hours))
    for path, f in false_findings:
        print("  %s: %s %s at %d: %s" % (os.path.basename(path), f["severity"],
                                        f["id"], f["offset"], f["message"]))

    faults = os.path.join(options.work, "faults")
    shutil.rmtree(faults, ignore_errors=True)
    os.makedirs(faults)
    planted = {}
    music = [p for p in files if os.path.basename(p).startswith(("music-", "speech-", "voice-"))]
    for kind, finding, suits, plant in KINDS:
        candidates = []
        for path in music:
            start, size, tag, channels, bits = data_chunk(path)
            if suits((tag, channels, bits)) and size > 262144:
                candidates.append(path)
        for n in range(options.faults_per_kind):
            if not candidates:
                break
            path = rng.choice(candidates)
            start, size, tag, channels, bits = data_chunk(path)
            data = bytearray(open(path, "rb").read())
            try:
                at = plant(data, start, start + size, (tag, channels, bits), rng)
            except (LookupError, ValueError):
                continue
            name = "%s-%03d-%s" % (finding, n, os.path.basename(path))
            name = name.replace(" ", "_")
            out = os.path.join(faults, "%s--%s" % (kind.replace(" ", "_").replace(",", ""), name))
            with open(out, "wb") as f:
                f.write(data)
            planted[out] = (kind, finding, at)
    by_path = {r["path"]: r for r in scan(options.scan, ["--audio", faults])}
    print()
    print("%-24s %6s %6s %8s" % ("fault", "found", "missed", "found %"))
    misses = []
    for kind, finding, _, _ in KINDS:
        found = missed = 0
        for path, (k, f, at) in planted.items():
            if k != kind:
                continue
            if found_near(by_path.get(path, {}), f, at):
                found += 1
            else:
                missed += 1
                misses.append((path, at))
        total = found + missed
        print("%-24s %6d %6d %7.1f%%" % (kind, found, missed,
                                          100.0 * found / total if total else 0))
    caught, flipped = bit_flip_trial(options.scan, music, options.work, rng,
                                     options.faults_per_kind)
    print("%-24s %6d %6d %7.1f%%" % ("bit flip, with catalog", caught,
                                      flipped - caught, 100.0 * caught / flipped))
    if misses and os.environ.get("BREVOLT_SHOW_MISSES"):
        print("\nmissed:")
        for path, at in misses:
            print("  %s at %d" % (os.path.basename(path), at))


if __name__ == "__main__":
    main()
