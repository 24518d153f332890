#!/usr/bin/python3
"""An SSTV transmitter for the tests, written from the published mode definitions and apart
from the receiver's own encoder, so that a timing assumption the two might share cannot hide
a fault: it keeps its own mode table, and its phase is the exact integral of the frequency
schedule at every sample instant (a tone boundary may fall between two samples).

    peer_encoder.py MODE RATE PICTURE OUT

PICTURE holds width x height little-endian 32-bit pixels 0x??RRGGBB, rows top to bottom; OUT
receives the sound as little-endian 32-bit floats, peak 0.7, from the VIS header to the end of
the last line.
"""

import sys

import numpy as np

SYNC, BLACK, WHITE, PORCH_1900 = 1200.0, 1500.0, 2300.0, 1900.0


def martin(vis, pixel_ms):
    # G, B, R each between 0.572 ms black gaps, after a 4.862 ms sync.
    def line(rgb, yuv, n):
        out = [(SYNC, 4.862), (BLACK, 0.572)]
        for channel in (1, 2, 0):
            out += pixels(rgb[n, :, channel], pixel_ms)
            out.append((BLACK, 0.572))
        return out
    return {"vis": vis, "size": (320, 256), "rows": 1, "line": line, "lead": []}


def scottie(vis, pixel_ms):
    # The sync sits between blue and red; one extra sync starts the first line.
    def line(rgb, yuv, n):
        out = [(BLACK, 1.5)]
        out += pixels(rgb[n, :, 1], pixel_ms)
        out.append((BLACK, 1.5))
        out += pixels(rgb[n, :, 2], pixel_ms)
        out += [(SYNC, 9.0), (BLACK, 1.5)]
        out += pixels(rgb[n, :, 0], pixel_ms)
        return out
    return {"vis": vis, "size": (320, 256), "rows": 1, "line": line, "lead": [(SYNC, 9.0)]}


def robot36():
    # Y of every line, then one chroma of the line pair: R-Y on even lines after a black
    # separator, B-Y on odd lines after a white one.
    def line(rgb, yuv, n):
        pair = yuv[n & ~1: (n & ~1) + 2]
        odd = n % 2 == 1
        chroma = pair[:, :, 1 if odd else 2].mean(axis=0)
        out = [(SYNC, 9.0), (BLACK, 3.0)]
        out += pixels(yuv[n, :, 0], 88.0 / 320)
        out += [(WHITE if odd else BLACK, 4.5), (PORCH_1900, 1.5)]
        out += pixels(chroma, 44.0 / 320)
        return out
    return {"vis": 8, "size": (320, 240), "rows": 1, "line": line, "lead": []}


def robot72():
    # Y, then both chroma components of the line itself, each after its own separator.
    def line(rgb, yuv, n):
        out = [(SYNC, 9.0), (BLACK, 3.0)]
        out += pixels(yuv[n, :, 0], 138.0 / 320)
        out += [(BLACK, 4.5), (PORCH_1900, 1.5)]
        out += pixels(yuv[n, :, 2], 69.0 / 320)
        out += [(WHITE, 4.5), (PORCH_1900, 1.5)]
        out += pixels(yuv[n, :, 1], 69.0 / 320)
        return out
    return {"vis": 12, "size": (320, 240), "rows": 1, "line": line, "lead": []}


def wraase_sc2_180():
    # R, G, B back to back after a short sync and porch.
    def line(rgb, yuv, n):
        out = [(SYNC, 5.5225), (BLACK, 0.5)]
        for channel in (0, 1, 2):
            out += pixels(rgb[n, :, channel], 235.0 / 320)
        return out
    return {"vis": 55, "size": (320, 256), "rows": 1, "line": line, "lead": []}


def pd(vis, size, pixel_ms):
    # Two lines per sync: Y of the first, R-Y and B-Y of the pair, Y of the second.
    def line(rgb, yuv, n):
        pair = yuv[n: n + 2]
        out = [(SYNC, 20.0), (BLACK, 2.08)]
        out += pixels(pair[0, :, 0], pixel_ms)
        out += pixels(pair[:, :, 2].mean(axis=0), pixel_ms)
        out += pixels(pair[:, :, 1].mean(axis=0), pixel_ms)
        out += pixels(pair[1, :, 0], pixel_ms)
        return out
    return {"vis": vis, "size": size, "rows": 2, "line": line, "lead": []}


MODES = {
    "Martin M1": martin(44, 0.4576),
    "Martin M2": martin(40, 0.2288),
    "Scottie S1": scottie(60, 0.4320),
    "Scottie S2": scottie(56, 0.2752),
    "Scottie DX": scottie(76, 1.0800),
    "Robot 36": robot36(),
    "Robot 72": robot72(),
    "PD50": pd(93, (320, 256), 0.286),
    "PD90": pd(99, (320, 256), 0.532),
    "PD120": pd(95, (640, 496), 0.190),
    "PD160": pd(98, (512, 400), 0.382),
    "PD180": pd(96, (640, 496), 0.286),
    "PD240": pd(97, (640, 496), 0.382),
    "PD290": pd(94, (800, 616), 0.286),
    "Wraase SC2-180": wraase_sc2_180(),
}


def pixels(values, ms):
    return [(BLACK + v * (WHITE - BLACK) / 255.0, ms) for v in values]


def vis_header(code):
    out = [(PORCH_1900, 300.0), (SYNC, 10.0), (PORCH_1900, 300.0), (SYNC, 30.0)]
    bits = [(code >> b) & 1 for b in range(7)]
    bits.append(sum(bits) % 2)  # even parity
    out += [(1100.0 if bit else 1300.0, 30.0) for bit in bits]
    out.append((SYNC, 30.0))
    return out


def studio_yuv(rgb):
    # BT.601 with studio range, as the Robot and PD definitions give it.
    r, g, b = (rgb[:, :, k].astype(np.float64) for k in range(3))
    y = 16 + (65.738 * r + 129.057 * g + 25.064 * b) / 256
    u = 128 + (-37.945 * r - 74.494 * g + 112.439 * b) / 256
    v = 128 + (112.439 * r - 94.154 * g - 18.285 * b) / 256
    return np.stack([y, u, v], axis=2)


def render(schedule, rate):
    hz = np.array([f for f, _ in schedule])
    ms = np.array([d for _, d in schedule])
    ends = np.cumsum(ms) / 1000.0
    starts = ends - ms / 1000.0
    # Cycles completed at the start of each tone, summed exactly in float64.
    cycles = np.concatenate([[0.0], np.cumsum(hz * ms / 1000.0)[:-1]])
    t = np.arange(int(np.floor(ends[-1] * rate))) / rate
    k = np.searchsorted(ends, t, side="right")
    k = np.minimum(k, len(hz) - 1)
    phase = 2 * np.pi * (cycles[k] + hz[k] * (t - starts[k]))
    return (0.7 * np.sin(phase)).astype("<f4")


def main(argv):
    if len(argv) != 5 or argv[1] not in MODES:
        sys.stderr.write("usage: peer_encoder.py MODE RATE PICTURE OUT (MODE one of %s)\n" % ", ".join(MODES))
        return 2
    mode, rate = MODES[argv[1]], float(argv[2])
    width, height = mode["size"]
    raw = np.fromfile(argv[3], dtype="<u4")
    if raw.size != width * height:
        sys.stderr.write("picture is not %dx%d\n" % (width, height))
        return 2
    raw = raw.reshape(height, width)
    rgb = np.stack([(raw >> 16) & 0xFF, (raw >> 8) & 0xFF, raw & 0xFF], axis=2)
    yuv = studio_yuv(rgb)
    schedule = vis_header(mode["vis"]) + mode["lead"]
    for n in range(0, height, mode["rows"]):
        schedule += mode["line"](rgb, yuv, n)
    render(schedule, rate).tofile(argv[4])
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
