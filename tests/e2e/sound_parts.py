"""The sound a real program writes through SDL's disk audio driver (raw
48000 Hz 16-bit samples, native byte order), checked against quizrun's.

The program opens its audio device while there is sound and closes it after
two seconds of silence, and each opening writes the file anew; so the driver
writes into a FIFO, and `collect` keeps each opening as a segment:

  sound_parts.py collect FIFO DIR
      DIR/segment-001.raw, ... one for each opening of the device, until
      the line END comes through the FIFO.
  sound_parts.py compare DIR TONES WAV RENDER_TONES
      Every segment that holds sound equals, sample for sample, quizrun's
      tones file TONES rendered (by RENDER_TONES) on the grid of that
      opening: the grid starts at the tick boundary where the player
      started, one unit before a tone that begins a stretch of sound. SDL
      may write whole buffers of silence for the device, opened paused,
      before the program's first samples; they are left out. The tones
      rendered from unit 0 must be quizrun's WAV, sample for sample; and
      against the WAV itself (one grid from unit 0) every onset and end of
      a segment must fall on the WAV's, the two grids' rounding apart (less
      than a sample).
  sound_parts.py tunes DIR WRONG_TUNES BEEPS
      The sound, cut into parts at its silences, holds the wrong tune's
      seven notes WRONG_TUNES times, note by note at its pitches and
      lengths, and ends with the last BEEPS of the four closing beeps (a
      tone that follows another without a break is one part with it); also
      prints the level of the tunes and the beeps.
"""
import array
import math
import os
import subprocess
import sys

RATE = 48000
BUFFER = 512  # samples of one callback
UNIT = 2048 / 1193182 * RATE  # samples in a sound unit (82.4)
# Silences inside the checked sounds last 7 units or more; a gap of 1 ms
# cannot occur inside a tone.
MIN_GAP = RATE // 1000

# (Hz, sounding units): "T150L64MSO4BGEC<AFL16D" and the closing beeps.
WRONG_TUNE = [(1982.0, 7), (1584.6, 7), (1321.4, 7), (1056.8, 7), (880.6, 7), (704.4, 7), (594.2, 29)]
CLOSING_BEEPS = [(1000.2, 96), (1000.2, 96), (1000.2, 96), (1000.2, 224)]


def samples_of(data):
    s = array.array("h")
    s.frombytes(data[: len(data) // 2 * 2])
    if sys.byteorder == "big":
        s.byteswap()
    return s


def segment_files(folder):
    return sorted(os.path.join(folder, n) for n in os.listdir(folder) if n.startswith("segment-"))


def load(path):
    with open(path, "rb") as f:
        return samples_of(f.read())


# ---- collect ----

def collect(fifo, folder):
    os.makedirs(folder, exist_ok=True)
    n = 0
    while True:
        with open(fifo, "rb") as f:
            data = f.read()
        if data == b"END\n":
            return
        n += 1
        path = os.path.join(folder, f"segment-{n:03d}.raw")
        with open(path + ".part", "wb") as f:
            f.write(data)
        os.rename(path + ".part", path)


# ---- compare ----

def read_tones(path):
    rows = []
    with open(path) as f:
        next(f)
        for line in f:
            start, divisor, sound, silent = map(int, line.split())
            rows.append((start, divisor, sound, silent))
    return rows


def render(render_tones, tones, first_unit, samples):
    units = int(samples / UNIT) + 2
    out = subprocess.run([render_tones, tones, str(first_unit), str(units)], check=True,
                         stdout=subprocess.PIPE).stdout
    return samples_of(out)[:samples]


def onsets_and_ends(s):
    """Where each stretch of sound begins and where it ends (just after its
    last sample); a stretch ends at a silence of a millisecond or more (a
    smoothed edge may pass through 0 exactly)."""
    return [i for part in parts(s) for i in part]


def wav_samples(path):
    with open(path, "rb") as f:
        data = f.read()
    at = data.find(b"data")
    return samples_of(data[at + 8:])


def compare(folder, tones, wav, render_tones):
    reference = wav_samples(wav)
    if render(render_tones, tones, 0, len(reference)) != reference:
        print("the tones file, rendered, is not quizrun's WAV")
        return False
    print(f"quizrun's WAV: {len(reference) / RATE:.2f} s, the tones rendered from unit 0 equal it sample for sample")
    rows = read_tones(tones)
    # Where a stretch of sound may start: a tone one unit after a tick
    # boundary, the player having been stopped (silent for a tick or more).
    origins = []
    sound_end = None
    for start, divisor, sound, silent in rows:
        if (start - 1) % 32 == 0 and (sound_end is None or start - 1 - sound_end >= 32):
            origins.append(start - 1)
        sound_end = start + sound
    ok, checked, next_origin = True, 0, 0
    for path in segment_files(folder):
        seg = load(path)
        name = os.path.basename(path)
        if not any(seg):
            print(f"{name}: {len(seg) / RATE:.2f} s of silence")
            continue
        checked += 1
        found = None
        first = next(i for i, v in enumerate(seg) if v != 0)
        for k in range(next_origin, len(origins)):
            head = render(render_tones, tones, origins[k], min(len(seg), RATE))
            lead = first - next(i for i, v in enumerate(head) if v != 0)
            if lead < 0 or lead % BUFFER != 0:
                continue
            body = seg[lead:]
            if render(render_tones, tones, origins[k], len(body)) == body:
                found = k
                break
        if found is not None:
            marks = onsets_and_ends(body)
            print(f"{name}: {len(seg) / RATE:.2f} s, {len(marks) // 2} stretches of sound, equal sample for "
                  f"sample to the run's tones from unit {origins[found]} on (after {lead // BUFFER} buffers "
                  f"of SDL's silence)")
            at = -(-origins[found] * 2048 * RATE // 1193182)  # first sample of the origin in the WAV
            in_wav = onsets_and_ends(reference[at:at + len(body)])
            offs = [w - g for g, w in zip(marks, in_wav)]
            if len(in_wav) != len(marks) or any(d not in (0, -1) for d in offs):
                ok = False
                print(f"  against quizrun's WAV from sample {at}: {len(in_wav) // 2} stretches, "
                      f"onsets and ends off by {sorted(set(offs))} samples")
            else:
                print(f"  against quizrun's WAV from sample {at}: every onset and end on the same unit boundary, "
                      f"{offs.count(0)} of {len(offs)} on the same sample, {offs.count(-1)} a sample earlier "
                      f"(the WAV's grid, from unit 0, rounds there)")
            next_origin = found + 1
            continue
        ok = False
        # Explain: the onsets and ends against the likeliest grid, the first
        # origin not yet used.
        k = min(next_origin, len(origins) - 1)
        ref = render(render_tones, tones, origins[k], len(seg))
        diff = next((i for i in range(len(seg)) if seg[i] != ref[i]), None)
        print(f"{name}: {len(seg) / RATE:.2f} s, matches no opening of the run's sound; against the one from unit "
              f"{origins[k]}: first difference at sample {diff} ({seg[diff]} for {ref[diff]})")
        got, want = onsets_and_ends(seg), onsets_and_ends(ref)
        shown = 0
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w and shown < 10:
                what = "onset" if i % 2 == 0 else "end"
                print(f"  {what} {i // 2 + 1}: sample {g}, expected {w} ({(g - w) / UNIT:+.2f} units)")
                shown += 1
        if len(got) != len(want):
            print(f"  {len(got) // 2} stretches of sound, expected {len(want) // 2}")
    if checked == 0:
        print("no segment holds sound")
        ok = False
    return ok


# ---- tunes ----

def parts(samples):
    found, start, zeros = [], None, 0
    for i, s in enumerate(samples):
        if s != 0:
            if start is None:
                start = i
            zeros = 0
        elif start is not None:
            zeros += 1
            if zeros >= MIN_GAP:
                found.append((start, i - zeros + 1))
                start, zeros = None, 0
    if start is not None:
        found.append((start, len(samples) - zeros))
    return found


def pitch(samples, start, end):
    edges = []
    for i in range(start + 1, end):
        a, b = samples[i - 1], samples[i]
        if a <= 0 < b:
            edges.append(i - 1 + (-a) / (b - a))
    if len(edges) < 3:
        return 0.0
    return (len(edges) - 1) * RATE / (edges[-1] - edges[0])


def dbfs(values):
    if not values:
        return -math.inf
    rms = math.sqrt(sum(v * v for v in values) / len(values))
    return 20 * math.log10(max(rms, 1e-9) / 32768)


def peak_dbfs(values):
    return 20 * math.log10(max(max(abs(v) for v in values), 1) / 32768)


def matches(part, expected):
    hz, units = expected
    length, freq = part
    return abs(freq - hz) <= 0.01 * hz and abs(length - units * UNIT) <= UNIT + 2


def describe(part):
    return f"{part[1]:7.1f} Hz {part[0] / UNIT:6.1f} units"


def tunes(folder, wrong_tunes, beeps):
    samples = array.array("h")
    for path in segment_files(folder):
        samples.extend(load(path))
    spans = parts(samples)
    found = [(end - start, pitch(samples, start, end)) for start, end in spans]
    print(f"{len(samples) / RATE:.1f} s of sound, {len(found)} parts")
    ok = True

    n = len(WRONG_TUNE)
    at = [i for i in range(len(found) - n + 1) if all(matches(found[i + k], WRONG_TUNE[k]) for k in range(n))]
    print(f"wrong tune found {len(at)} times, expected {wrong_tunes}")
    if at:
        print("  first:", "; ".join(describe(p) for p in found[at[0]:at[0] + n]))
        first, last = spans[at[0]][0], spans[at[0] + n - 1][1]
        tune = samples[first:last]
        print(f"  level: {dbfs(tune):.1f} dBFS RMS over the tune, "
              f"{dbfs([v for a, b in spans[at[0]:at[0] + n] for v in samples[a:b]]):.1f} while it sounds, "
              f"peak {peak_dbfs(tune):.1f} dBFS")
    if len(at) != wrong_tunes:
        ok = False
        for i, p in enumerate(found):
            if abs(p[1] - WRONG_TUNE[0][0]) <= 0.05 * WRONG_TUNE[0][0]:
                print("  near", i, "; ".join(describe(q) for q in found[i:i + n]))

    expected = CLOSING_BEEPS[-beeps:]
    tail = found[-beeps:]
    beeps_ok = len(tail) == beeps and all(map(matches, tail, expected))
    print("closing beeps:", "; ".join(describe(p) for p in tail), "ok" if beeps_ok else "WRONG")
    if beeps_ok:
        beep = [v for a, b in spans[-beeps:] for v in samples[a:b]]
        print(f"  level: {dbfs(beep):.1f} dBFS RMS, peak {peak_dbfs(beep):.1f} dBFS")
    return ok and beeps_ok


def main():
    command, args = sys.argv[1], sys.argv[2:]
    if command == "collect":
        collect(*args)
        return 0
    if command == "compare":
        return 0 if compare(*args) else 1
    if command == "tunes":
        return 0 if tunes(args[0], int(args[1]), int(args[2])) else 1
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main())
