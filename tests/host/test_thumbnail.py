"""vexclip thumbnail end to end: the size, the box filter, the top square of
tall pictures and a long text, against the command's own conversions.

Run by ctest with VEXCLIP (the command) and VEXCLIP_SAMPLES (samples/) in the
environment."""

import os
import random
import struct
import subprocess
import tempfile
import unittest
from pathlib import Path

from pictures import clip_file, read_png

COMMAND = os.environ["VEXCLIP"]
SAMPLES = Path(os.environ["VEXCLIP_SAMPLES"])


def run(*args):
    return subprocess.run([COMMAND, *map(str, args)], capture_output=True, text=True, check=False)


def dib24(width, height, pixel):
    """A 24-bit CF_DIB block whose pixel (x, y from the top) is pixel(x, y)."""
    line = (width * 3 + 3) // 4 * 4
    rows = b""
    for y in reversed(range(height)):
        row = b"".join(bytes(reversed(pixel(x, y))) for x in range(width))
        rows += row + bytes(line - len(row))
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows


def box_scaled(rows, width, height):
    """Each pixel the mean of the area of `rows` it covers (a box filter)."""
    src_h, src_w = len(rows), len(rows[0])

    def cover(out, out_count, count):
        begin, end = out * count, (out + 1) * count
        s = begin // out_count
        while s * out_count < end:
            overlap = min(end, (s + 1) * out_count) - max(begin, s * out_count)
            if overlap > 0:
                yield s, overlap
            s += 1

    result = []
    for y in range(height):
        row = []
        for x in range(width):
            sums = [0, 0, 0]
            for sy, wy in cover(y, height, src_h):
                for sx, wx in cover(x, width, src_w):
                    for c in range(3):
                        sums[c] += rows[sy][sx][c] * wy * wx
            row.append(tuple(s / (src_w * src_h) for s in sums))
        result.append(row)
    return result


def long_text(lines, seed=1):
    """Lines of 10 to 100 printable characters, the longest (100) early on."""
    rng = random.Random(seed)
    out = []
    for i in range(lines):
        count = 100 if i == 3 else rng.randint(10, 100)
        out.append("".join(chr(rng.randint(0x21, 0x7E)) for _ in range(count)))
    return "\r\n".join(out).encode("ascii")


class ThumbnailTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="thumbnail-test-"))

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.dir)], check=True)

    def clip(self, name, entries):
        path = self.dir / name
        path.write_bytes(clip_file(entries))
        return path

    def thumbnail(self, clip, size):
        out = self.dir / (Path(clip).stem + f"-{size}.png")
        result = run("thumbnail", "-s", size, clip, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_png(out)

    def converted(self, clip):
        out = self.dir / (Path(clip).stem + "-full.png")
        result = run("convert", clip, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        return read_png(out)

    def test_pictures_within_the_size_are_not_enlarged(self):
        for clip in sorted(SAMPLES.glob("*.clp")):
            with self.subTest(clip.name):
                width, height, rows = self.converted(clip)
                if height > 2 * width:
                    continue
                self.assertEqual(self.thumbnail(clip, max(width, height)), (width, height, rows))

    def test_larger_pictures_are_box_filtered_with_their_aspect(self):
        def pixel(x, y):
            return ((x * 37 + y * 11) % 256, (x * x + 3 * y) % 256, (255 - 5 * y) % 256)

        clip = self.clip("gradient.clp", [(8, dib24(30, 10, pixel))])
        _, _, full = self.converted(clip)
        for size, shape in ((15, (15, 5)), (12, (12, 4)), (7, (7, 2))):
            with self.subTest(size=size):
                width, height, rows = self.thumbnail(clip, size)
                self.assertEqual((width, height), shape)
                want = box_scaled(full, width, height)
                worst = max(abs(a - b) for r, w in zip(rows, want) for p, q in zip(r, w)
                            for a, b in zip(p, q))
                self.assertLessEqual(worst, 0.5 + 1e-9)

    def test_pictures_more_than_twice_as_tall_give_their_top_square(self):
        def pixel(x, y):
            return (x * 20, y * 7 % 256, 128)

        tall = self.clip("tall.clp", [(8, dib24(8, 17, pixel))])
        _, _, full = self.converted(tall)
        self.assertEqual(self.thumbnail(tall, 8), (8, 8, full[:8]))
        self.assertEqual(self.thumbnail(tall, 4)[2], [
            [tuple(round(c) for c in p) for p in r] for r in box_scaled(full[:8], 4, 4)])
        # Twice as tall is not more than twice: scaled whole.
        double = self.clip("double.clp", [(8, dib24(8, 16, pixel))])
        self.assertEqual(self.thumbnail(double, 8)[:2], (4, 8))

    def test_a_long_text_shows_its_first_lines(self):
        text = long_text(40000)
        clip = self.clip("long.clp", [(1, text)])
        width, height, rows = self.thumbnail(clip, 128)
        self.assertEqual((width, height), (128, 128))
        # Grey where glyphs were: each 8 x 16 cell is about 1 x 2.5 pixels here.
        inked = sum(1 for r in rows for p in r if p[0] < 230)
        self.assertGreater(inked, 128 * 128 // 5)
        # The same as the thumbnail of its first 120 lines (800 x 1920), whose
        # top square holds the same 50 lines.
        first = b"\r\n".join(text.split(b"\r\n")[:120])
        self.assertEqual(self.thumbnail(self.clip("first.clp", [(1, first)]), 128),
                         (width, height, rows))

    def test_unreadable_files_and_bad_sizes(self):
        broken = self.clip("broken.clp", [(8, dib24(4, 4, lambda x, y: (0, 0, 0))[:30])])
        out = self.dir / "none.png"
        result = run("thumbnail", "-s", 64, broken, out)
        self.assertEqual(result.returncode, 1)
        self.assertTrue(result.stderr.startswith(f"vexclip: {broken}: "), result.stderr)
        self.assertFalse(out.exists())
        self.assertEqual(run("thumbnail", "-s", 0, SAMPLES / "text.clp", out).returncode, 2)
        self.assertFalse(out.exists())


if __name__ == "__main__":
    unittest.main()
