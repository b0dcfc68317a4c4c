"""The vexclip command end to end on the sample clipboard files.

Run by ctest with VEXCLIP (the command), VEXCLIP_SAMPLES (samples/),
VEXCLIP_MAKE_SAMPLES (their generator) and VEXCLIP_KERNEL (the kernel library,
a shared library without the module's exports) in the environment."""

import json
import os
import random
import resource
import signal
import struct
import subprocess
import tempfile
import time
import zlib
import unittest
from pathlib import Path

from PIL import Image

from pictures import clip_file, read_png, read_pnm, write_png, write_png_rgba

COMMAND = os.environ["VEXCLIP"]
SAMPLES = Path(os.environ["VEXCLIP_SAMPLES"])


def run(*args, cwd=None, env=None, limit_bytes=None):
    def limit():
        signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
        resource.setrlimit(resource.RLIMIT_FSIZE, (limit_bytes, limit_bytes))

    return subprocess.run([COMMAND, *map(str, args)], cwd=cwd, env=env, capture_output=True,
                          text=True, preexec_fn=limit if limit_bytes else None, check=False)


def dib(width, height, bits, compression=0, rows=None):
    line = (width * bits + 31) // 32 * 4
    table = bytes(4 << bits) if bits <= 8 else b""
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, line * height,
                         0, 0, 0, 0)
    return header + table + (rows if rows is not None else bytes(line * height))


class CommandTest(unittest.TestCase):
    def setUp(self):
        self.dir = Path(tempfile.mkdtemp(prefix="vexclip-test-"))
        self.env = dict(os.environ, TMPDIR=str(self.dir / "tmp"))
        (self.dir / "tmp").mkdir()

    def tearDown(self):
        subprocess.run(["rm", "-rf", str(self.dir)], check=True)

    def convert(self, source, target, *options):
        result = run("convert", source, target, *options, env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result

    def pixels(self, clip):
        """The RGB rows of a clipboard file, by way of PPM."""
        target = self.dir / (Path(clip).stem + "-check.ppm")
        self.convert(clip, target)
        return read_pnm(target)[3]

    def info(self, clip):
        result = run("info", "--json", clip, env=self.env)
        return result.returncode, json.loads(result.stdout)[0]

    def leftovers(self, directory):
        return sorted(p.name for p in Path(directory).iterdir() if p.name.startswith("."))


class SamplesTest(CommandTest):
    def test_samples_are_those_the_generator_writes(self):
        fresh = self.dir / "fresh"
        fresh.mkdir()
        subprocess.run([os.environ["VEXCLIP_MAKE_SAMPLES"], str(fresh)], check=True)
        for made in fresh.iterdir():
            self.assertEqual(made.read_bytes(), (SAMPLES / made.name).read_bytes(), made.name)

    def test_truecolour_samples_are_upright_and_in_rgb_order(self):
        # The generator's gradient: red 4x, green 5y, blue 255 - 2x, from the top.
        for name, bits in (("bitmap-24bit.clp", 24), ("bitmap-32bit.clp", 32), ("bitmap-16bit.clp", 16)):
            with self.subTest(name):
                png = self.dir / (name + ".png")
                self.convert(SAMPLES / name, png)
                width, height, rows = read_png(png)
                self.assertEqual((width, height), (64, 48))
                for x, y in ((2, 1), (10, 40), (60, 45)):
                    want = (4 * x, 5 * y, 255 - 2 * x)
                    if bits == 16:
                        want = tuple((c >> 3) << 3 | (c >> 3) >> 2 for c in want)
                    self.assertEqual(rows[y][x], want, (x, y))

    def test_png_output_matches_ppm_output(self):
        for name in ("bitmap-1bit.clp", "bitmap-4bit.clp", "bitmap-8bit.clp", "text.clp"):
            with self.subTest(name):
                png = self.dir / (name + ".png")
                self.convert(SAMPLES / name, png)
                self.assertEqual(read_png(png)[2], self.pixels(SAMPLES / name))

    def test_round_trip_through_png_keeps_pixels_and_depth(self):
        cases = (("bitmap-1bit.clp", 1), ("bitmap-4bit.clp", 4), ("bitmap-8bit.clp", 8),
                 ("bitmap-24bit.clp", 24), ("bitmap-16bit.clp", 24), ("bitmap-32bit.clp", 24))
        for name, bits in cases:
            for options in (("--bpp", str(bits)), ()):
                with self.subTest(name=name, options=options):
                    png = self.dir / (name + ".png")
                    back = self.dir / (name + ".back.clp")
                    self.convert(SAMPLES / name, png)
                    self.convert(png, back, *options)
                    _, described = self.info(back)
                    if options:
                        self.assertEqual(described["bitsPerPixel"], bits)
                    self.assertEqual(self.pixels(back), self.pixels(SAMPLES / name))

    def test_fewer_bits_than_colours_give_a_close_palette(self):
        original = self.pixels(SAMPLES / "bitmap-24bit.clp")
        png = self.dir / "rgb.png"
        self.convert(SAMPLES / "bitmap-24bit.clp", png)
        for bits, worst in ((8, 8), (4, 24)):
            with self.subTest(bits=bits):
                reduced = self.dir / ("rgb%d.clp" % bits)
                self.convert(png, reduced, "--bpp", str(bits))
                self.assertEqual(self.info(reduced)[1]["bitsPerPixel"], bits)
                rows = self.pixels(reduced)
                self.assertLessEqual(len({p for row in rows for p in row}), 1 << bits)
                error = sum(abs(a - b) for r1, r2 in zip(rows, original) for p1, p2 in zip(r1, r2)
                            for a, b in zip(p1, p2)) / (64 * 48 * 3)
                self.assertLess(error, worst)

    def test_alpha_is_composited_over_white(self):
        png = self.dir / "alpha.png"
        write_png_rgba(png, [[(255, 0, 0, 255), (0, 0, 255, 0), (0, 0, 0, 128)]])
        clip = self.dir / "alpha.clp"
        self.convert(png, clip)
        (red, clear, grey), = self.pixels(clip)
        self.assertEqual((red, clear), ((255, 0, 0), (255, 255, 255)))
        self.assertTrue(grey[0] == grey[1] == grey[2] and 100 < grey[0] < 200, grey)

    def test_bmp_and_netpbm_output_read_back(self):
        original = self.pixels(SAMPLES / "bitmap-8bit.clp")
        for ext in ("bmp", "ppm"):
            with self.subTest(ext):
                made = self.dir / ("b." + ext)
                self.convert(SAMPLES / "bitmap-8bit.clp", made)
                self.assertEqual(self.pixels(self.convert_back(made)), original)
        grey = self.dir / "b.pgm"
        self.convert(SAMPLES / "bitmap-24bit.clp", grey)
        rows = read_pnm(grey)[3]
        r, g, b = 40, 200, 235  # pixel (10, 40)
        self.assertEqual(rows[40][10], round(0.299 * r + 0.587 * g + 0.114 * b))

    def convert_back(self, image):
        back = image.with_suffix(".clp")
        self.convert(image, back)
        return back

    def test_pbm_keeps_one_bit_pictures_and_dithers_others(self):
        bitmap = self.dir / "one.pbm"
        self.convert(SAMPLES / "bitmap-1bit.clp", bitmap)
        ones = read_pnm(bitmap)[3]
        rgb = self.pixels(SAMPLES / "bitmap-1bit.clp")
        self.assertEqual(ones, [[1 if p == (0, 0, 0) else 0 for p in row] for row in rgb])
        dithered = self.dir / "grad.pbm"
        self.convert(SAMPLES / "bitmap-24bit.clp", dithered)
        rows = read_pnm(dithered)[3]
        self.assertEqual(rows[20][44], 0)  # inside the white disc
        black = sum(map(sum, rows))
        self.assertTrue(0.2 * 64 * 48 < black < 0.8 * 64 * 48, black)

    def test_text_is_drawn_black_on_white_line_by_line(self):
        code, described = self.info(SAMPLES / "text.clp")
        self.assertEqual(code, 0)
        lines = [b"Clipboard text from vexclip", "Café crème € 2,50".encode("cp1252"),
                 "Grüße aus Köln ± ½".encode("cp1252"), "“quoted” © 1992".encode("cp1252")]
        pitch = described["height"] // len(lines)
        char = described["width"] // max(map(len, lines))
        self.assertEqual(described["bitsPerPixel"], 1)
        self.assertEqual((described["width"], described["height"]), (char * 27, pitch * 4))
        target = self.dir / "text.pbm"
        self.convert(SAMPLES / "text.clp", target)
        _, width, height, rows = read_pnm(target)
        self.assertEqual((width, height), (described["width"], described["height"]))
        for k, line in enumerate(lines):
            band = rows[k * pitch:(k + 1) * pitch]
            ink = [x for row in band for x, v in enumerate(row) if v]
            self.assertTrue(ink, "line %d has no black pixel" % k)
            self.assertLess(max(ink), len(line) * char, "line %d is wider than its text" % k)
            self.assertGreater(max(ink), (len(line) - 1) * char, "line %d ends early" % k)


class LayoutTest(CommandTest):
    def test_files_of_several_formats_and_nt_layout_give_the_same_pictures(self):
        cases = (("nt-layout.clp", "0xC351", "bitmap-4bit.clp"),
                 ("windows-text.clp", "0xC351", "text.clp"),
                 ("windows-bitmap.clp", "0xC350", "bitmap-8bit.clp"))
        for name, layout, same_as in cases:
            with self.subTest(name):
                code, described = self.info(SAMPLES / name)
                self.assertEqual(code, 0)
                self.assertEqual(described["layout"], layout)
                self.assertEqual(self.pixels(SAMPLES / name), self.pixels(SAMPLES / same_as))
        self.assertEqual(list((self.dir / "tmp").iterdir()), [], "temporary copies left behind")

    def test_second_nt_identifier_and_cut_nt_directory(self):
        nt = bytearray((SAMPLES / "nt-layout.clp").read_bytes())
        nt[0:2] = struct.pack("<H", 0xC352)
        (self.dir / "nt2.clp").write_bytes(nt)
        self.assertEqual(self.info(self.dir / "nt2.clp")[1]["layout"], "0xC352")
        self.assertEqual(self.pixels(self.dir / "nt2.clp"), self.pixels(SAMPLES / "bitmap-4bit.clp"))
        (self.dir / "cut.clp").write_bytes(nt[:100])
        result = run("info", self.dir / "cut.clp", env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("cut.clp: directory cut short: read failed or file cut short (FLT_ERR_READ)", result.stderr)

    def test_info_json_has_the_description_fields(self):
        code, described = self.info(SAMPLES / "bitmap-24bit.clp")
        self.assertEqual(code, 0)
        self.assertEqual(described, {
            "file": str(SAMPLES / "bitmap-24bit.clp"), "layout": "0xC350", "formatId": 114,
            "width": 64, "height": 48, "bitsPerPixel": 24, "imageSize": 9216,
            "compression": "None", "rowOrder": 2, "colorOrder": 1,
            "stored": {"entry": 0, "format": 8, "text": "24 bpp, BI_RGB", "bitsPerPixel": 24,
                       "compression": "BI_RGB", "headerSize": 40, "colours": 0, "topDown": False}})

    def test_only_the_first_of_several_pictures_is_converted(self):
        for name, first in (("picture-and-caption.clp", "bitmap-24bit.clp"),
                            ("two-bitmaps.clp", "bitmap-8bit.clp")):
            with self.subTest(name):
                target = self.dir / (name + ".ppm")
                result = self.convert(SAMPLES / name, target)
                self.assertIn("more than one picture", result.stderr)
                self.assertEqual(read_pnm(target)[3], self.pixels(SAMPLES / first))


class ErrorTest(CommandTest):
    def test_exit_codes_and_messages(self):
        (self.dir / "garbage.clp").write_bytes(b"this is no clipboard file")
        (self.dir / "short.clp").write_bytes(b"\x50")
        (self.dir / "cut.clp").write_bytes(b"\x50\xc3")
        (self.dir / "none.clp").write_bytes(clip_file([(15, b"dropped files")]))
        (self.dir / "packed.clp").write_bytes(clip_file([(8, dib(4, 4, 8, compression=4))]))
        (self.dir / "truncated.clp").write_bytes(clip_file([(8, dib(64, 48, 24))])[:3000])
        (self.dir / "bad.png").write_bytes(b"\x89PNG\r\n\x1a\nnothing")
        kernel = os.environ["VEXCLIP_KERNEL"]
        cases = (
            ((), 2, "subcommand"),
            (("frobnicate",), 2, ""),
            (("convert", "a.clp"), 2, "give IN and OUT"),
            (("convert", "a.clp", "b.png", "--bpp", "3"), 2, "--bpp"),
            (("convert", "--to", "gif", "a.clp", "b.png"), 2, "--to"),
            (("convert", "-o", "garbage.clp", "a.clp"), 2, "not a directory"),
            (("info", "missing.clp"), 1, "missing.clp: opening: no such file"),
            (("info", "garbage.clp"), 1, "garbage.clp: probing: not a clipboard file (FLT_ERR_FORMAT)"),
            (("info", "short.clp"), 1, "short.clp: probing: read failed or file cut short (FLT_ERR_READ)"),
            (("info", "none.clp"), 1, "none.clp: probing: no bitmap or text in the clipboard file (FLT_ERR_FORMAT)"),
            (("convert", "packed.clp", "p.png"), 1, "packed.clp: loading: compressed bitmap (FLT_ERR_COMPRESSION)"),
            (("convert", "truncated.clp", "t.bmp"), 1, "truncated.clp: loading: read failed or file cut short (FLT_ERR_READ)"),
            (("convert", "missing.png", "m.clp"), 1, "missing.png: reading: no such file"),
            (("convert", "bad.png", "b.clp"), 1, "bad.png: reading:"),
            (("convert", "bad.png", "b.bmp"), 1, "cannot become a BMP"),
            (("convert", "garbage.clp", "g.gif"), 2, "g.gif: vexclip cannot write GIF images"),
            (("--module", "/nonexistent/libvexclip.so", "info", "x.clp"), 1, "cannot load the module"),
            (("--module", kernel, "info", "x.clp"), 1, "lacks the export(s) DllMain, fltInfo, fltLoad, fltSave"),
        )
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=self.dir, env=self.env)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)

    def test_module_found_through_the_environment(self):
        env = dict(self.env, VEXCLIP_MODULE="/nonexistent/libvexclip.so")
        result = run("info", SAMPLES / "text.clp", env=env)
        self.assertEqual(result.returncode, 1)
        self.assertIn("/nonexistent/libvexclip.so", result.stderr)

    def test_json_names_the_result_code(self):
        (self.dir / "garbage.clp").write_bytes(b"this is no clipboard file")
        result = run("info", "--json", self.dir / "garbage.clp", SAMPLES / "text.clp", env=self.env)
        self.assertEqual(result.returncode, 1)
        described = json.loads(result.stdout)
        self.assertEqual(described[0]["error"], "FLT_ERR_FORMAT")
        self.assertEqual(described[1]["bitsPerPixel"], 1)

    def test_help_and_version(self):
        for args in (("--help",), ("info", "--help"), ("convert", "--help")):
            with self.subTest(args=args):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, 0)
                self.assertIn("Exit status", result.stdout)
        result = run("--version", env=self.env)
        self.assertEqual(result.returncode, 0)
        self.assertRegex(result.stdout, r"^vexclip \d+\.\d+")


class ReplacementTest(CommandTest):
    OLD = b"the old contents"

    def check_failure_keeps_old_output(self, source, target, limit_bytes=None):
        target = self.dir / target
        target.write_bytes(self.OLD)
        result = run("convert", source, target, env=self.env, limit_bytes=limit_bytes)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertTrue(target.name in result.stderr or Path(source).name in result.stderr, result.stderr)
        self.assertEqual(target.read_bytes(), self.OLD)
        self.assertEqual(self.leftovers(self.dir), [])
        return result

    def test_failed_conversion_leaves_existing_output(self):
        (self.dir / "truncated.clp").write_bytes(clip_file([(8, dib(64, 48, 24))])[:3000])
        (self.dir / "bad.ppm").write_bytes(b"P6\n64 48\n255\nshort")
        for source, target in (("truncated.clp", "out.png"), ("truncated.clp", "out.bmp"),
                               ("truncated.clp", "out.pgm"), ("bad.ppm", "out.clp")):
            with self.subTest(target=target):
                self.check_failure_keeps_old_output(self.dir / source, target)

    def test_writes_failing_part_way_leave_existing_output(self):
        png = self.dir / "big.png"
        self.convert(SAMPLES / "bitmap-24bit.clp", png)
        for source, target, limit in ((SAMPLES / "bitmap-24bit.clp", "out.bmp", 2048),
                                      (SAMPLES / "bitmap-24bit.clp", "out.ppm", 2048),
                                      (SAMPLES / "bitmap-24bit.clp", "out.png", 100),
                                      (png, "out.clp", 2048)):
            with self.subTest(target=target):
                result = self.check_failure_keeps_old_output(source, target, limit_bytes=limit)
                self.assertIn(target + ": writing:", result.stderr)

    def test_success_replaces_existing_output(self):
        target = self.dir / "out.png"
        target.write_bytes(self.OLD)
        self.convert(SAMPLES / "bitmap-4bit.clp", target)
        self.assertEqual(read_png(target)[:2], (64, 48))
        self.assertEqual(self.leftovers(self.dir), [])


def ppm_body(path):
    """(width, height, bytes) of a binary PPM of maxval 255 (P6), comments aside."""
    data = Path(path).read_bytes()
    fields, at = [], 2
    while len(fields) < 3:
        while data[at:at + 1].isspace() or data[at:at + 1] == b"#":
            if data[at:at + 1] == b"#":
                at = data.index(b"\n", at)
            at += 1
        start = at
        while data[at:at + 1].isdigit():
            at += 1
        fields.append(int(data[start:at]))
    assert data[:2] == b"P6" and fields[2] == 255, (data[:2], fields)
    return fields[0], fields[1], data[at + 1:]


class PngDecodersTest(CommandTest):
    """PNG files of many bands, written on one thread or several, read by
    Pillow, ImageMagick and the command's own libpng reader as the pixels the
    PPM writer gives."""

    def noise_clip(self, width, height, bits, seed):
        rng = random.Random(seed)
        line = (width * bits + 31) // 32 * 4
        table = b"".join(bytes((rng.randrange(256), rng.randrange(256), rng.randrange(256), 0))
                         for _ in range(1 << bits)) if bits <= 8 else b""
        header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, line * height,
                             0, 0, 0, 0)
        path = self.dir / ("noise%d.clp" % bits)
        path.write_bytes(clip_file([(8, header + table + rng.randbytes(line * height))]))
        return path

    def test_decoders_agree_with_the_ppm_writer(self):
        for width, height, bits in ((700, 800, 24), (2001, 2500, 1), (1100, 600, 8)):
            clip = self.noise_clip(width, height, bits, bits)
            ppm = self.dir / "want.ppm"
            self.convert(clip, ppm)
            want = ppm_body(ppm)
            for jobs in ("1", "4"):
                with self.subTest(bits=bits, jobs=jobs):
                    png = self.dir / ("%d-%s.png" % (bits, jobs))
                    self.convert(clip, png, "-j", jobs)
                    with Image.open(png) as image:
                        image.load()
                        pillow = image.width, image.height, image.convert("RGB").tobytes()
                    self.assertTrue(pillow == want, "Pillow reads other pixels")
                    magick = self.dir / "magick.ppm"
                    subprocess.run(["/usr/bin/convert", str(png), "ppm:" + str(magick)], check=True)
                    self.assertTrue(ppm_body(magick) == want, "ImageMagick reads other pixels")
                    back = self.dir / "back.clp"
                    self.convert(png, back)
                    self.convert(back, ppm)
                    self.assertTrue(ppm_body(ppm) == want, "libpng reads other pixels")

    def test_text_of_more_rows_than_libpng_takes_by_default(self):
        clip = self.dir / "tall.clp"
        clip.write_bytes(clip_file([(1, b"a\r\n" * 62500 + b"a")]))
        code, described = self.info(clip)
        self.assertEqual(code, 0)
        self.assertGreater(described["height"], 1_000_000)
        ppm, png = self.dir / "tall.ppm", self.dir / "tall.png"
        self.convert(clip, ppm)
        self.convert(clip, png)
        with Image.open(png) as image:
            image.load()
            pillow = image.width, image.height, image.convert("RGB").tobytes()
        self.assertEqual(pillow[:2], (described["width"], described["height"]))
        self.assertTrue(pillow == ppm_body(ppm), "Pillow reads other pixels")


class DepthTest(CommandTest):
    """Indexed pictures kept at their depth: BMP rows as stored, PBM from the
    palette's dark colours, PNG at the depth, as grey for black and white."""

    def indexed_clip(self, width, height, bits, palette, seed):
        rng = random.Random(seed)
        line = (width * bits + 31) // 32 * 4
        used, spare = (width * bits + 7) // 8, (-width * bits) % 8
        rows = b""
        for _ in range(height):
            row = bytearray(rng.randbytes(used))
            row[-1] &= (0xFF << spare) & 0xFF  # nothing beyond the last pixel
            rows += bytes(row) + bytes(line - used)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
        table += bytes(4 * ((1 << bits) - len(palette)))
        header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, 0, len(rows),
                             0, 0, 0, 0)
        path = self.dir / ("indexed%d-%d.clp" % (bits, seed))
        path.write_bytes(clip_file([(8, header + table + rows)]))
        return path, rows

    def test_bmp_rows_are_the_stored_rows(self):
        for width, bits in ((1001, 1), (333, 4), (97, 8)):
            with self.subTest(bits=bits):
                clip, rows = self.indexed_clip(width, 50, bits, [(9, 8, 7), (200, 100, 50)], bits)
                bmp = self.dir / "out.bmp"
                self.convert(clip, bmp)
                data = bmp.read_bytes()
                offset = struct.unpack_from("<I", data, 10)[0]
                self.assertEqual(data[offset:], rows)

    def test_pbm_of_one_bit_pictures_follows_the_palette(self):
        black, white = (0, 0, 0), (255, 255, 255)
        for palette in ([black, white], [white, black], [(20, 20, 200), (250, 250, 100)]):
            with self.subTest(palette=palette):
                clip, _ = self.indexed_clip(1001, 20, 1, palette, 3)
                pbm = self.dir / "out.pbm"
                self.convert(clip, pbm)
                dark = [1 if (299 * r + 587 * g + 114 * b) / 1000 < 128 else 0
                        for r, g, b in palette]
                want = [[dark[palette.index(p)] for p in row] for row in self.pixels(clip)]
                self.assertEqual(read_pnm(pbm)[3], want)
                data = pbm.read_bytes()
                stride = (1001 + 7) // 8
                self.assertTrue(all(data[len(data) - stride * y - 1] & 0x7F == 0
                                    for y in range(20)), "bits beyond the last pixel are set")

    def test_png_keeps_the_depth_and_stores_black_and_white_as_grey(self):
        black, white = (0, 0, 0), (255, 255, 255)
        cases = ((1, [black, white], 0), (1, [white, black], 3), (4, [black, white], 3),
                 (8, [(i, i, i) for i in range(256)], 0))
        for bits, palette, colour in cases:
            with self.subTest(bits=bits, palette=palette[:2]):
                clip, _ = self.indexed_clip(301, 40, bits, palette, bits)
                png = self.dir / "out.png"
                self.convert(clip, png)
                data = png.read_bytes()
                self.assertEqual((data[24], data[25]), (bits, colour))
                self.assertEqual(read_png(png)[2], self.pixels(clip))


class BatchTest(CommandTest):
    def test_failing_file_does_not_stop_the_others(self):
        (self.dir / "broken.clp").write_bytes(b"\x50\xc3\x01\x00")
        names = ["bitmap-1bit.clp", "broken.clp", "text.clp", "bitmap-24bit.clp", "missing.clp"]
        inputs = [SAMPLES / n if (SAMPLES / n).exists() else self.dir / n for n in names]
        out = self.dir / "out"
        out.mkdir()
        result = run("convert", *inputs, "-o", out, "--to", "png", "-j", "3", env=self.env)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(sorted(p.name for p in out.iterdir()),
                         ["bitmap-1bit.png", "bitmap-24bit.png", "text.png"])
        self.assertIn("broken.clp: probing: read failed or file cut short (FLT_ERR_READ)", result.stderr)
        self.assertIn("missing.clp", result.stderr)

    def test_images_go_back_to_clipboard_files(self):
        out = self.dir / "out"
        out.mkdir()
        self.convert(SAMPLES / "bitmap-8bit.clp", self.dir / "a.png")
        self.convert(SAMPLES / "bitmap-1bit.clp", self.dir / "b.bmp")
        result = run("convert", "-o", out, self.dir / "a.png", self.dir / "b.bmp", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.pixels(out / "a.clp"), self.pixels(SAMPLES / "bitmap-8bit.clp"))
        self.assertEqual(self.info(out / "b.clp")[1]["bitsPerPixel"], 1)


class OutputKindTest(CommandTest):
    """Outputs are written as what their names are: files are replaced whole,
    links stay links, FIFOs and devices are written in place."""

    def setUp(self):
        super().setUp()
        self.png = self.dir / "a.png"
        self.convert(SAMPLES / "bitmap-8bit.clp", self.png)

    def source(self, ext):
        return self.png if ext == "clp" else SAMPLES / "bitmap-8bit.clp"

    def test_fifo_is_written_in_place(self):
        for ext in ("png", "bmp", "ppm", "clp"):
            with self.subTest(ext):
                want = self.dir / ("want." + ext)
                self.convert(self.source(ext), want)
                fifo = self.dir / ("fifo." + ext)
                os.mkfifo(fifo)
                reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.PIPE)
                try:
                    result = run("convert", self.source(ext), fifo, env=self.env)
                    got = reader.communicate(timeout=20)[0]
                finally:
                    reader.kill()
                    reader.wait()
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertTrue(fifo.is_fifo(), "the FIFO was replaced")
                self.assertEqual(got, want.read_bytes())
                self.assertEqual(self.leftovers(self.dir), [])

    def test_links_stay_links_and_their_targets_are_replaced(self):
        for case in ("existing", "dangling", "chain"):
            with self.subTest(case):
                target = self.dir / ("target-%s.bmp" % case)
                link = self.dir / ("link-%s.bmp" % case)
                if case != "dangling":
                    target.write_bytes(b"the old contents")
                if case == "chain":
                    middle = self.dir / "middle.bmp"
                    middle.symlink_to(target.name)
                    link.symlink_to(middle.name)
                else:
                    link.symlink_to(target.name)
                self.convert(SAMPLES / "bitmap-8bit.clp", link)
                self.assertTrue(link.is_symlink())
                self.assertEqual(target.read_bytes()[:2], b"BM")
                self.assertEqual(self.leftovers(self.dir), [])

    def test_device_write_failure_and_directory_are_errors(self):
        # A command that renamed over its outputs would replace /dev/full (as
        # root): it must first be seen to write a FIFO in place.
        fifo = self.dir / "probe.bmp"
        os.mkfifo(fifo)
        reader = subprocess.Popen(["cat", str(fifo)], stdout=subprocess.DEVNULL)
        try:
            run("convert", SAMPLES / "bitmap-1bit.clp", fifo, env=self.env)
            reader.wait(timeout=20)
        finally:
            reader.kill()
            reader.wait()
        self.assertTrue(fifo.is_fifo(), "the command replaces what it writes")
        folder = self.dir / "folder.png"
        folder.mkdir()
        cases = (("/dev/full", ("--to", "png"), "No space left on device"),
                 ("/dev/full", ("--to", "clp"), "No space left on device"),
                 (str(folder), (), "directory"))
        for target, options, message in cases:
            with self.subTest(target=target, options=options):
                source = self.png if "clp" in options else SAMPLES / "bitmap-8bit.clp"
                result = run("convert", source, target, *options, env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(target, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertTrue(Path("/dev/full").is_char_device())
        self.assertTrue(folder.is_dir())
        self.assertEqual(list(folder.iterdir()), [])
        self.assertEqual(self.leftovers(self.dir), [])


class SameFileTest(CommandTest):
    """An output that is an input is refused before anything is written."""

    def test_output_that_is_an_input_is_a_usage_error(self):
        sw = self.dir / "sw"
        sw.mkdir()
        (sw / "a.clp").write_bytes((SAMPLES / "text.clp").read_bytes())
        self.convert(SAMPLES / "bitmap-24bit.clp", sw / "a.png")
        os.link(sw / "a.clp", sw / "hard.png")
        (sw / "link.clp").symlink_to("a.png")
        cases = (
            (("convert", "-o", sw, "-j", "2", sw / "a.clp", sw / "a.png"), sw / "a.png"),
            (("convert", "--to", "png", sw / "a.clp", sw / "a.clp"), sw / "a.clp"),
            (("convert", sw / "a.clp", sw / "hard.png"), sw / "hard.png"),
            (("convert", sw / "a.png", sw / "link.clp"), sw / "link.clp"),
            (("convert", sw / "a.clp", sw / "." / "a.clp", "--to", "bmp"), sw / "." / "a.clp"),
            (("text", sw / "a.clp", "-o", sw / "a.clp"), sw / "a.clp"),
            (("thumbnail", sw / "a.clp", sw / "a.clp"), sw / "a.clp"),
            (("thumbnail", sw / "a.clp", sw / "hard.png"), sw / "hard.png"),
        )
        before = {p.name: p.read_bytes() for p in sw.iterdir()}
        for args, output in cases:
            with self.subTest(args=args):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(str(output), result.stderr)
                self.assertIn("is the input", result.stderr)
                self.assertEqual({p.name: p.read_bytes() for p in sw.iterdir()}, before)
                self.assertEqual(result.stdout, "")

    def test_two_outputs_that_are_one_file_are_refused(self):
        out = self.dir / "out"
        (self.dir / "x").mkdir()
        (self.dir / "x" / "text.clp").write_bytes((SAMPLES / "text.clp").read_bytes())
        out.mkdir()
        result = run("convert", "-o", out, "--to", "png", SAMPLES / "text.clp",
                     self.dir / "x" / "text.clp", env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("is also that of", result.stderr)
        self.assertEqual(sorted(p.name for p in out.iterdir()), ["text.png"])


class InterruptTest(CommandTest):
    """SIGINT, SIGTERM and SIGHUP remove the temporaries of a conversion in
    flight and end the command with 128 + the signal's number."""

    def interrupt(self, process, number, ready):
        deadline = time.monotonic() + 20
        while not ready():
            self.assertLess(time.monotonic(), deadline, "no temporary file appeared")
            self.assertIsNone(process.poll(), "finished before the signal")
            time.sleep(0.001)
        process.send_signal(number)
        # Waited for before standard input is closed: an end of input that
        # came first would let the command finish before the signal is taken.
        process.wait(timeout=20)
        process.communicate()
        self.assertEqual(process.returncode, 128 + number)
        self.assertEqual(list((self.dir / "tmp").iterdir()), [])

    def test_signals_remove_temporaries_and_keep_old_outputs(self):
        width = height = 2500
        line = (width * 3 + 3) // 4 * 4
        big = self.dir / "big.clp"
        big.write_bytes(clip_file([(8, dib(width, height, 24, rows=os.urandom(line * height)))]))
        out = self.dir / "out"
        out.mkdir()
        target = out / "big.png"
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name, during="conversion"):
                target.write_bytes(b"the old contents")
                process = subprocess.Popen([COMMAND, "convert", str(big), str(target)],
                                           env=self.env, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                self.interrupt(process, number, lambda: self.leftovers(out))
                self.assertEqual(target.read_bytes(), b"the old contents")
                self.assertEqual(self.leftovers(out), [])
            with self.subTest(signal=number.name, during="the copy of standard input"):
                process = subprocess.Popen([COMMAND, "convert", "-", str(target)], env=self.env,
                                           stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                           stderr=subprocess.PIPE)
                process.stdin.write(big.read_bytes()[:4096])
                process.stdin.flush()  # and kept open: the copy waits for more
                self.interrupt(process, number, lambda: list((self.dir / "tmp").glob("*/*")))
                self.assertEqual(target.read_bytes(), b"the old contents")


class ConventionTest(CommandTest):
    """- for standard input and output, --module on either side of the
    subcommand, -o DIR made when missing, options that apply to nothing."""

    def setUp(self):
        super().setUp()
        self.png = self.dir / "a.png"
        self.convert(SAMPLES / "bitmap-8bit.clp", self.png)

    def piped(self, *args, stdin=b""):
        return subprocess.run([COMMAND, *map(str, args)], input=stdin, capture_output=True,
                              env=self.env, cwd=self.dir, check=False)

    def test_dash_is_standard_input_and_output(self):
        clip, text = SAMPLES / "bitmap-8bit.clp", SAMPLES / "text.clp"
        cases = (  # arguments, standard input, where the data goes, the same by name
            (("convert", "-", "-", "--to", "png"), clip, None, ("convert", clip, "want.png")),
            (("convert", "-", "got.ppm"), clip, "got.ppm", ("convert", clip, "want.ppm")),
            (("convert", "-", "got.clp"), self.png, "got.clp", ("convert", self.png, "want.clp")),
            (("convert", self.png, "-", "--to", "clp"), None, None, ("convert", self.png, "want.clp")),
            (("text", text, "-o", "-"), None, None, ("text", text, "-o", "want.txt")),
        )
        for args, stdin, written, named in cases:
            with self.subTest(args=args):
                for old in self.dir.glob("want.*"):
                    old.unlink()
                self.assertEqual(run(*named, cwd=self.dir, env=self.env).returncode, 0)
                want = next(self.dir.glob("want.*")).read_bytes()
                result = self.piped(*args, stdin=stdin.read_bytes() if stdin else b"")
                self.assertEqual(result.returncode, 0, result.stderr)
                if written is None:
                    self.assertEqual(result.stdout, want)
                    if args[0] == "convert":  # the conversion's line is not in the data
                        self.assertIn(b"-> standard output", result.stderr)
                else:
                    self.assertEqual((self.dir / written).read_bytes(), want)
                    self.assertIn(b"standard input -> " + written.encode(), result.stdout)
                self.assertEqual(list((self.dir / "tmp").iterdir()), [])

    def test_closed_standard_streams_take_no_file(self):
        # A closed descriptor 0 or 1 is the next one a file gets: nothing meant
        # for standard output may land in an output, and - is then no output.
        def closed(*args, fd=1):
            return subprocess.run([COMMAND, *map(str, args)], stderr=subprocess.PIPE, env=self.env,
                                  cwd=self.dir, check=False, preexec_fn=lambda: os.close(fd))

        clips = (SAMPLES / "text.clp", SAMPLES / "bitmap-8bit.clp")
        for clip in clips:
            self.convert(clip, self.dir / (clip.stem + ".want.png"))
        result = closed("convert", "-o", self.dir / "out", "-j", 2, *clips)
        self.assertEqual(result.returncode, 0, result.stderr)
        for clip in clips:
            self.assertEqual((self.dir / "out" / (clip.stem + ".png")).read_bytes(),
                             (self.dir / (clip.stem + ".want.png")).read_bytes(), clip.name)
        for args, fd in ((("convert", clips[0], "-", "--to", "png"), 1), (("convert", "-", "x.png"), 0),
                         (("info", clips[0]), 1), (("text", clips[0]), 1)):
            with self.subTest(args=args):
                self.assertEqual(closed(*args, fd=fd).returncode, 1)
        self.assertFalse((self.dir / "x.png").exists())

    def test_dash_misuse_is_a_usage_error(self):
        for args in (("convert", SAMPLES / "text.clp", "-"),
                     ("convert", "-o", self.dir / "out", "-")):
            with self.subTest(args=args):
                result = self.piped(*args, stdin=(SAMPLES / "text.clp").read_bytes())
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"standard", result.stderr)
                self.assertEqual(result.stdout, b"")

    def test_module_before_or_after_the_subcommand(self):
        module = "/nonexistent/libvexclip.so"
        clip = SAMPLES / "text.clp"
        for args in (("--module", module, "info", clip), ("info", "--module", module, clip),
                     ("info", clip, "--module", module),
                     ("convert", clip, self.dir / "t.png", "--module", module)):
            with self.subTest(args=args):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("cannot load the module " + module, result.stderr)
        found = run("info", clip, "--module", Path(COMMAND).parent / "libvexclip.so", env=self.env)
        self.assertEqual(found.returncode, 0, found.stderr)

    def test_text_help_describes_no_module_search(self):
        self.assertNotIn("module", run("text", "--help", env=self.env).stdout)
        self.assertIn("VEXCLIP_MODULE", run("info", "--help", env=self.env).stdout)

    def test_output_dir_is_made_but_not_its_parents(self):
        made = self.dir / "made"
        result = run("convert", "-o", made, SAMPLES / "text.clp", env=self.env)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([p.name for p in made.iterdir()], ["text.png"])
        deeper = self.dir / "none" / "deeper"
        result = run("convert", "-o", deeper, SAMPLES / "text.clp", env=self.env)
        self.assertEqual(result.returncode, 2, result.stderr)
        self.assertIn(str(deeper), result.stderr)
        self.assertFalse((self.dir / "none").exists())

    def test_options_that_apply_to_no_input_are_errors(self):
        clip, out = SAMPLES / "bitmap-8bit.clp", self.dir / "out"
        refused = (
            ("convert", clip, out / "x.png", "--bpp", "8"),
            ("convert", "-o", out, "--to", "png", clip, SAMPLES / "text.clp", "--bpp", "4"),
            ("convert", clip, out / "x.png", "--to", "bmp"),
            ("convert", self.png, out / "x.bmp", "--to", "clp"),
            ("convert", clip, out / "x.jpg", "--to", "png"),
            ("--codepage", "1251", "extract", "-o", out, SAMPLES / "text.clp"),
            ("thumbnail", SAMPLES / "text.clp", out / "t.png", "--codepage", "1251"),
        )
        out.mkdir()
        for args in refused:
            with self.subTest(args=args):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertEqual(list(out.iterdir()), [])
        accepted = (
            (("convert", clip, out / "x.pnm", "--to", "pgm"), out / "x.pnm", b"P5"),
            (("convert", clip, out / "x.out", "--to", "bmp"), out / "x.out", b"BM"),
            (("convert", self.png, out / "y.clp", "--bpp", "4"), out / "y.clp", b"\x50\xc3"),
            (("convert", "-o", out, clip, self.png, "--bpp", "4"), out / "a.clp", b"\x50\xc3"),
        )
        for args, written, magic in accepted:
            with self.subTest(args=args):
                result = run(*args, env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(written.read_bytes()[:len(magic)], magic)


def over_white(c, a):
    return (a * c + (255 - a) * 255 + 127) // 255


def to_8(v):
    return (v * 255 + 32767) // 65535


class ColourTest(CommandTest):
    """PNG colours as other tools read them: files without colour chunks are
    sRGB, 16 bits are rounded to 8, transparency goes over white in the
    stored values."""

    def test_png_colours_and_transparency(self):
        greys = (0x4040, 0x8080, 0xC0C0, 0x00FF, 0x7FFF)
        flat = [[(to_8(v),) * 3 for v in greys]]
        pairs = ((0, 128), (200, 100), (16, 1), (255, 0), (90, 255))
        cases = (  # name, rows, colour type, depth, chunks, pixels wanted
            ("16-bit grey, no colour chunks", [[(v,) for v in greys]], 0, 16, (), flat),
            ("16-bit grey, sRGB", [[(v,) for v in greys]], 0, 16, ((b"sRGB", b"\0"),), flat),
            ("16-bit RGB, no colour chunks", [[(0x4040, 0x8080, 0xC0C0), (0x00FF, 0x7FFF, 0xFFFF)]],
             2, 16, (), [[(64, 128, 192), (1, 127, 255)]]),
            ("16-bit grey and alpha", [[(c * 257, a * 257) for c, a in pairs]], 4, 16, (),
             [[(over_white(c, a),) * 3 for c, a in pairs]]),
            ("8-bit RGBA", [[(c, 255 - c, c // 2, a) for c, a in pairs]], 6, 8, (),
             [[(over_white(c, a), over_white(255 - c, a), over_white(c // 2, a)) for c, a in pairs]]),
            ("palette with tRNS", [[(i,) for i in range(len(pairs))]], 3, 8,
             ((b"PLTE", bytes(v for c, _ in pairs for v in (c, c, 255 - c))),
              (b"tRNS", bytes(a for _, a in pairs))),
             [[(over_white(c, a), over_white(c, a), over_white(255 - c, a)) for c, a in pairs]]),
        )
        for name, rows, colour, depth, chunks, want in cases:
            with self.subTest(name):
                png = self.dir / "in.png"
                write_png(png, rows, colour, depth, chunks)
                clip = self.dir / "out.clp"
                self.convert(png, clip)
                self.assertEqual(self.pixels(clip), want)

    def test_gamma_chunk_is_converted_to_srgb(self):
        png = self.dir / "linear.png"
        write_png(png, [[(64,)]], 0, 8, ((b"gAMA", struct.pack(">I", 100000)),))
        clip = self.dir / "linear.clp"
        self.convert(png, clip)
        (grey,), = self.pixels(clip)
        self.assertLessEqual(abs(grey[0] - 136), 2, grey)  # 255 * (64 / 255) ** (1 / 2.2)

    def test_interlaced_png_reads_as_the_plain_one(self):
        ppm = self.dir / "plain.ppm"
        self.convert(SAMPLES / "bitmap-24bit.clp", ppm)
        png = self.dir / "interlaced.png"
        subprocess.run(["/usr/bin/convert", str(ppm), "-interlace", "PNG", str(png)], check=True)
        self.assertEqual(png.read_bytes()[28], 1, "ImageMagick wrote no interlaced PNG")
        clip = self.dir / "interlaced.clp"
        self.convert(png, clip)
        self.assertEqual(self.pixels(clip), read_pnm(ppm)[3])


class MessageTest(CommandTest):
    """Each failure names the file and its real cause, with the exit status of
    its class, and no C++ exception's text."""

    def test_messages(self):
        d = self.dir
        (d / "photo.jpg").write_bytes(b"\xff\xd8\xff\xe0\x00\x10JFIF\x00")
        (d / "anim.png").write_bytes(b"GIF89a\x01\x00\x01\x00")
        (d / "unicode.clp").write_bytes(clip_file([(13, "hi".encode("utf-16-le"))]))
        (d / "meta.clp").write_bytes(clip_file([(3, bytes(16)), (14, bytes(8))]))
        (d / "rtf.clp").write_bytes(clip_file([(0xC009, b"{\\rtf1 hi}"), (16, b"\x19\x04\0\0")]))
        (d / "folder.clp").mkdir()
        (d / "one.clp").write_bytes(clip_file([(13, b"a\0\0\xd8b\0")]))
        png = d / "a.png"
        self.convert(SAMPLES / "bitmap-1bit.clp", png)
        read = "it reads clipboard files and PNG, BMP and Netpbm (PBM, PGM, PPM) images"
        cases = (
            (("convert", "photo.jpg", "p.clp"), 1, "photo.jpg: reading: a JPEG image, which vexclip does not read; " + read),
            (("convert", "anim.png", "p.bmp"), 1, "anim.png: reading: a GIF image"),
            (("convert", SAMPLES / "text.clp", "t.jpg"), 2,
             "t.jpg: vexclip cannot write JPEG images; it writes clp, png, bmp, pbm, pgm, ppm"),
            (("convert", png, "t.webp"), 2, "t.webp: vexclip cannot write WebP images"),
            (("convert", SAMPLES / "text.clp", "t.clp"), 1, "text.clp: a clipboard file already"),
            (("info", "rtf.clp"), 1,
             "rtf.clp: probing: no bitmap or text in the clipboard file (FLT_ERR_FORMAT); "
             "it holds format 49161 (49161), CF_LOCALE (16)"),
            # Only CF_UNICODETEXT: drawn from the CF_TEXT that Windows would make of it.
            (("info", "unicode.clp"), 0, ""),
            (("convert", "meta.clp", "m.png"), 1,
             "meta.clp: reading entry 1 (CF_ENHMETAFILE): the data does not begin with an EMF header; "
             "entry 0 (CF_METAFILEPICT) cannot be drawn either: the data does not begin with a WMF header"),
            (("info", "folder.clp"), 1, "folder.clp: reading: is a directory"),
            (("text", "folder.clp"), 1, "folder.clp: reading: is a directory"),
            (("convert", "folder.clp", "f.png"), 1, "folder.clp: reading: is a directory"),
            (("foo", "a.clp"), 2, "foo is not a subcommand; the subcommands are info, text, convert"),
            (("--module", "x.so", "bar"), 2, "bar is not a subcommand"),
            (("text", "one.clp"), 0, "warning: 1 unit of entry 0 (CF_UNICODETEXT) has no character"),
        )
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=d, env=self.env)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotRegex(result.stderr, r"std::|json\.exception|bad_alloc")

    def test_pipes_given_by_name_are_named_as_pipes(self):
        png = self.dir / "a.png"
        self.convert(SAMPLES / "bitmap-1bit.clp", png)
        for args, data in ((("info",), SAMPLES / "text.clp"), (("text",), SAMPLES / "text.clp"),
                           (("extract", "-o", self.dir / "x"), SAMPLES / "text.clp"),
                           (("convert", "-o", self.dir / "c"), SAMPLES / "text.clp"),
                           (("convert", "-o", self.dir / "c"), png)):
            with self.subTest(args=args, data=data.name):
                read, write = os.pipe()
                os.write(write, data.read_bytes())  # within the pipe's buffer
                os.close(write)
                result = subprocess.run([COMMAND, *map(str, args), "/dev/fd/%d" % read], env=self.env,
                                        pass_fds=(read,), capture_output=True, text=True, check=False)
                os.close(read)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn("/dev/fd/%d: reading: is a pipe" % read, result.stderr)

    def test_info_help_is_true(self):
        self.assertIn("JSON array with one object per file", run("info", "--help", env=self.env).stdout)


class JsonNameTest(CommandTest):
    """info --json writes names that are not UTF-8, each bad byte as U+FFFD,
    with their bytes in hex beside."""

    def test_names_that_are_not_utf8(self):
        names = (b"plain.clp", "caf\u00e9.clp".encode(), b"bad-\xff.clp", b"overlong-\xc0\xaf.clp",
                 b"cut-\xe2\x82.clp", b"surrogate-\xed\xa0\x80.clp")
        folder = os.fsencode(self.dir)
        paths = []
        for name in names:
            path = os.path.join(folder, name)
            with open(path, "wb") as out:
                out.write((SAMPLES / "text.clp").read_bytes())
            paths.append(path)
        missing = os.path.join(folder, b"missing-\xfe.clp")
        for options in ((), ("--entries",)):
            with self.subTest(options=options):
                result = subprocess.run([COMMAND, "info", "--json", *options, *paths, missing],
                                        capture_output=True, env=self.env, check=False)
                self.assertEqual(result.returncode, 1, result.stderr)
                described = json.loads(result.stdout.decode("utf-8"))
                self.assertEqual(len(described), len(paths) + 1)
                for path, got in zip(paths + [missing], described):
                    text = path.decode("utf-8", "surrogateescape")
                    shown = "".join("\ufffd" if "\udc80" <= c <= "\udcff" else c for c in text)
                    self.assertEqual(got["file"], shown)
                    self.assertEqual(got.get("fileBytes"), None if shown == text else path.hex())
                self.assertEqual([d.get("width") for d in described], [216] * len(paths) + [None])
                self.assertIn("\ufffd", described[-1]["message"])


class LimitTest(CommandTest):
    """--max-image-bytes: the most bytes one picture may take at the depth
    its file stores it, judged before its pixels are allocated."""

    def test_pictures_over_the_limit(self):
        d = self.dir
        write_png(d / "claim.png", [[(0, 0, 0)]], 2)  # one pixel, then a header of 100000 x 100000
        data = bytearray((d / "claim.png").read_bytes())
        data[16:24] = struct.pack(">II", 100000, 100000)
        data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
        (d / "claim.png").write_bytes(bytes(data))
        write_png(d / "deep.png", [[(0, 0, 0, 0)]], 6, 16)
        data = bytearray((d / "deep.png").read_bytes())
        data[16:24] = struct.pack(">II", 20000, 20000)
        data[29:33] = struct.pack(">I", zlib.crc32(bytes(data[12:29])))
        (d / "deep.png").write_bytes(bytes(data))
        clip = SAMPLES / "bitmap-24bit.clp"  # 64 x 48 at 24 bits: 9216 bytes
        for ext in ("png", "bmp", "ppm"):
            self.convert(clip, d / ("image." + ext))
        over = "image too large: 64 × 48 at 24 bits needs 9216 bytes, over the limit of "
        cases = (
            (("convert", "claim.png", "c.clp"), 1,
             "claim.png: reading: image too large: 100000 × 100000 at 24 bits needs 30000000000 "
             "bytes, over the limit of 268435456 (--max-image-bytes)"),
            (("convert", "deep.png", "c.clp"), 1, "20000 × 20000 at 64 bits needs 3200000000 bytes"),
            (("convert", clip, "o.ppm", "--max-image-bytes", "9215"), 1, over + "9215 (--max-image-bytes)"),
            (("convert", clip, "o.ppm", "--max-image-bytes", "9216"), 0, ""),
            (("convert", "-o", "out", clip, "--max-image-bytes", "1K"), 1, over + "1024 (--max-image-bytes)"),
            (("convert", "image.png", "o.clp", "--max-image-bytes", "9000"), 1, over + "9000"),
            (("convert", "image.bmp", "o.clp", "--max-image-bytes", "9000"), 1, over + "9000"),
            (("convert", "image.ppm", "o.clp", "--max-image-bytes", "9000"), 1, over + "9000"),
            (("convert", "image.png", "o.clp", "--max-image-bytes", "9216"), 0, ""),
            (("thumbnail", clip, "t.png", "--max-image-bytes", "9000"), 1, over + "9000"),
            (("info", SAMPLES / "bitfields-16bit.clp", "--max-image-bytes", "100"), 1, over + "100"),
            (("convert", SAMPLES / "text.clp", "o.png", "--max-image-bytes", "100"), 1,
             "image too large: 216 × 64 at 1 bit needs 1792 bytes"),
            (("convert", clip, "o.ppm", "--max-image-bytes", "0"), 2, "--max-image-bytes"),
        )
        for args, code, message in cases:
            with self.subTest(args=args):
                result = run(*args, cwd=d, env=self.env)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)
                self.assertNotRegex(result.stderr, r"std::|bad_alloc")


if __name__ == "__main__":
    unittest.main()
