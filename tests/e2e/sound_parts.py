"""Checks the sound dayquiz wrote through SDL's disk audio driver: raw
48000 Hz 16-bit mono samples. Usage: sound_parts.py FILE WRONG_TUNES

The sound is cut into parts at silences; each part gets its length and its
pitch (from the spacing of its rising edges). Expected: the wrong tune's
seven notes WRONG_TUNES times, and the four closing beeps at the end.
"""
import array
import sys

RATE = 48000
UNIT = 2048 / 1193182 * RATE  # samples in a sound unit (82.4)
# Silences inside the checked sounds last 7 units or more; a gap of 1 ms
# cannot occur inside a tone.
MIN_GAP = RATE // 1000

# (Hz, sounding units): "T150L64MSO4BGEC<AFL16D" and the closing beeps.
WRONG_TUNE = [(1982.0, 7), (1584.6, 7), (1321.4, 7), (1056.8, 7), (880.6, 7), (704.4, 7), (594.2, 29)]
CLOSING_BEEPS = [(1000.2, 96), (1000.2, 96), (1000.2, 96), (1000.2, 224)]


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


def matches(part, expected):
    hz, units = expected
    length, freq = part
    return abs(freq - hz) <= 0.01 * hz and abs(length - units * UNIT) <= UNIT + 2


def describe(part):
    return f"{part[1]:7.1f} Hz {part[0] / UNIT:6.1f} units"


def main():
    path, wrong_tunes = sys.argv[1], int(sys.argv[2])
    samples = array.array("h")
    with open(path, "rb") as f:
        samples.frombytes(f.read())
    if sys.byteorder == "big":
        samples.byteswap()
    found = [(end - start, pitch(samples, start, end)) for start, end in parts(samples)]
    print(f"{len(samples) / RATE:.1f} s of sound, {len(found)} parts")
    ok = True

    n = len(WRONG_TUNE)
    tunes = [i for i in range(len(found) - n + 1)
             if all(matches(found[i + k], WRONG_TUNE[k]) for k in range(n))]
    print(f"wrong tune found {len(tunes)} times at parts {tunes}, expected {wrong_tunes}")
    if tunes:
        print("  first:", "; ".join(describe(p) for p in found[tunes[0]:tunes[0] + n]))
    if len(tunes) != wrong_tunes:
        ok = False
        # Show the parts that start like the tune, to see what differs.
        for i, p in enumerate(found):
            if abs(p[1] - WRONG_TUNE[0][0]) <= 0.05 * WRONG_TUNE[0][0]:
                print("  near", i, "; ".join(describe(q) for q in found[i:i + n]))

    tail = found[-len(CLOSING_BEEPS):]
    beeps_ok = len(tail) == len(CLOSING_BEEPS) and all(map(matches, tail, CLOSING_BEEPS))
    print("closing beeps:", "; ".join(describe(p) for p in tail), "ok" if beeps_ok else "WRONG")
    ok = ok and beeps_ok
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
