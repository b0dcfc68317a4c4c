"""vexclip extract: every entry of a clipboard file as a file of its own, with
a manifest. Run by ctest like test_command.py."""

import json
import struct
import unittest

from pictures import clip_file, read_png
from test_command import SAMPLES, CommandTest, run

CF_TEXT, CF_BITMAP, CF_METAFILEPICT, CF_OEMTEXT, CF_DIB, CF_PALETTE = 1, 2, 3, 7, 8, 9
CF_UNICODETEXT, CF_ENHMETAFILE, CF_HDROP, CF_LOCALE, CF_DIBV5 = 13, 14, 15, 16, 17
CF_DSPTEXT = 0x81
REGISTERED = 0xC100


def wmf_bits(*records):
    """A metafile: its 18-byte header, the records (function, params...) and EOF."""
    body = b"".join(struct.pack("<IH", 3 + len(params), function) +
                    struct.pack("<%dh" % len(params), *params) for function, *params in records)
    body += struct.pack("<IH", 3, 0)
    return struct.pack("<HHHIHIH", 1, 9, 0x300, (18 + len(body)) // 2, 0, 5, 0) + body


def emf_bytes():
    header = struct.pack("<II4i4iIIIIHHIIII", 1, 88, 0, 0, 9, 9, 0, 0, 100, 100, 0x464D4520,
                         0x10000, 108, 2, 0, 0, 0, 0, 0, 0)
    return header.ljust(88, b"\0") + struct.pack("<IIIII", 14, 20, 0, 0, 20)


def dropfiles(paths, wide, codec="utf-16-le"):
    names = b"".join(p.encode(codec) + (b"\0\0" if wide else b"\0") for p in paths)
    return struct.pack("<IiiII", 20, 0, 0, 0, 1 if wide else 0) + names + (b"\0\0" if wide else b"\0")


def dib8(width, height, colours):
    line = (width + 3) // 4 * 4
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 8, 0, 0, 0, 0, len(colours), 0) + \
        b"".join(bytes((b, g, r, 0)) for r, g, b in colours) + bytes(line * height)


class ExtractTest(CommandTest):
    def extract(self, entries, *options, identifier=0xC350, status=0, name="clip.clp"):
        clip = self.dir / name
        clip.write_bytes(entries if isinstance(entries, bytes) else clip_file(entries, identifier))
        result = run("extract", "-o", self.dir / "out", *options, clip, env=self.env)
        self.assertEqual(result.returncode, status, result.stderr)
        folder = self.dir / "out" / clip.stem
        return folder, json.loads((folder / "manifest.json").read_text())

    def output(self, folder, manifest, index):
        name = manifest["entries"][index]["output"]
        return None if name is None else (folder / name).read_bytes()

    def setUp(self):
        super().setUp()
        (self.dir / "out").mkdir()


class ExtractKindsTest(ExtractTest):
    def test_each_kind_of_entry_becomes_its_file(self):
        head = "Version:0.9\r\nStartHTML:%010d\r\nEndHTML:%010d\r\n"
        start = len(head % (0, 0))
        html = (head % (start, start + 19)).encode() + b"<p>hello, world</p>\0"
        cases = (
            ("ansi text", (CF_TEXT, b"caf\xe9\r\nline\0junk"), "00-CF_TEXT.txt", "café\r\nline".encode()),
            ("oem text", (CF_OEMTEXT, b"caf\x82\0"), "00-CF_OEMTEXT.txt", "café".encode()),
            ("display text", (CF_DSPTEXT, b"shown\0"), "00-CF_DSPTEXT.txt", b"shown"),
            ("unicode", (CF_UNICODETEXT, "Ωmega\0x".encode("utf-16-le")), "00-CF_UNICODETEXT.txt",
             "Ωmega".encode()),
            ("emf", (CF_ENHMETAFILE, emf_bytes()), "00-CF_ENHMETAFILE.emf", emf_bytes()),
            ("rtf", (REGISTERED, b"{\\rtf1 hi}\0pad", "Rich Text Format"), "00-Rich_Text_Format.rtf",
             b"{\\rtf1 hi}"),
            ("html", (REGISTERED, html, "HTML Format"), "00-HTML_Format.html", b"<p>hello, world</p>"),
            ("wide drop", (CF_HDROP, dropfiles(["C:\\a.txt", "D:\\Ω"], True)), "00-CF_HDROP.txt",
             "C:\\a.txt\nD:\\Ω\n".encode()),
            ("ansi drop", (CF_HDROP, dropfiles(["C:\\café"], False, "cp1252")), "00-CF_HDROP.txt",
             "C:\\café\n".encode()),
            ("palette", (CF_PALETTE, struct.pack("<HH", 0x300, 2) + bytes((255, 0, 0, 0, 1, 2, 3, 0))),
             "00-CF_PALETTE.gpl",
             b"GIMP Palette\nName: 00-CF_PALETTE\nColumns: 16\n#\n255   0   0\tIndex 0\n  1   2   3\tIndex 1\n"),
            ("png", (REGISTERED, b"\x89PNG\r\n\x1a\nrest", "PNG"), "00-PNG.png", b"\x89PNG\r\n\x1a\nrest"),
            ("other", (0xC2AA, b"\x01\x02", "Biff 8/x"), "00-Biff_8_x.bin", b"\x01\x02"),
            ("accented name", (0xC2AB, b"\x03", "Café Ü"), "00-Caf___.bin", b"\x03"),
        )
        for label, entry, name, want in cases:
            with self.subTest(label):
                folder, manifest = self.extract([entry], name=label.replace(" ", "-") + ".clp")
                self.assertEqual(manifest["entries"][0]["output"], name)
                self.assertEqual((folder / name).read_bytes(), want)

    def test_text_is_decoded_in_the_code_pages_of_the_files_locale(self):
        cases = (  # LCID, text, ANSI and OEM code pages
            (0x0419, "Привет", 1251, 866), (0x0411, "日本語", 932, 932), (0x0408, "Γειά", 1253, 737),
            (0x0804, "中文", 936, 936), (0x0404, "中文", 950, 950), (0x0412, "한국", 949, 949),
            (0x041E, "ไทย", 874, 874), (0x0409, "café", 1252, 437), (0x0809, "café", 1252, 850),
            (0x0C1A, "Срб", 1251, 855), (0x081A, "Šđ", 1250, 852), (0x10407, "Größe", 1252, 850),
            (0x040D, "שלום", 1255, 862), (0x041F, "ğış", 1254, 857), (0x0425, "õun", 1257, 775),
        )
        for lcid, text, ansi, oem in cases:
            with self.subTest(hex(lcid)):
                folder, manifest = self.extract([
                    (CF_LOCALE, struct.pack("<I", lcid)),
                    (CF_TEXT, text.encode("cp%d" % ansi) + b"\0"),
                    (CF_OEMTEXT, text.encode("cp%d" % oem) + b"\0")], name="%x.clp" % lcid)
                self.assertEqual(self.output(folder, manifest, 1).decode(), text)
                self.assertEqual(self.output(folder, manifest, 2).decode(), text)
                self.assertIn("code page %d" % ansi, manifest["entries"][1]["notes"][0])
                self.assertIn("code page %d" % oem, manifest["entries"][2]["notes"][0])
                self.assertEqual(manifest["entries"][0]["output"], None)
                self.assertIn("ANSI code page %d, OEM code page %d" % (ansi, oem),
                              manifest["entries"][0]["notes"][0])

    def test_without_a_known_locale_text_is_read_in_1252_and_437(self):
        for label, locale in (("none", []), ("unknown", [(CF_LOCALE, struct.pack("<I", 0x0437))])):
            with self.subTest(label):
                folder, manifest = self.extract(
                    locale + [(CF_TEXT, b"caf\xe9\0"), (CF_OEMTEXT, b"caf\x82\0")], name=label + ".clp")
                at = len(locale)
                self.assertEqual(self.output(folder, manifest, at), "café".encode())
                self.assertEqual(self.output(folder, manifest, at + 1), "café".encode())
                self.assertIn("default", manifest["entries"][at]["notes"][0])

    def test_unpaired_surrogates_become_replacement_characters(self):
        folder, manifest = self.extract([(CF_UNICODETEXT, b"a\0\x00\xd8b\0\0\0")])
        self.assertEqual(self.output(folder, manifest, 0), "a\ufffdb".encode())
        self.assertIn("unpaired surrogate", manifest["entries"][0]["notes"][0])

    def test_metafile_pictures_get_a_placeable_header(self):
        bits = wmf_bits((0x020B, 0, 0), (0x020C, 50, 100))
        # key, no handle, box 0,0 to 100,50, 100 units per inch (a window of 100 units over
        # 2540 hundredths of a millimetre), reserved, checksum: the XOR of the ten words.
        header = struct.pack("<IH4hHIH", 0x9AC6CDD7, 0, 0, 0, 100, 50, 100, 0, 0x5723)
        for label, identifier, pict in (("win31", 0xC350, struct.pack("<hhhH", 8, 2540, 1270, 0)),
                                        ("nt", 0xC351, struct.pack("<iiiI", 8, 2540, 1270, 0))):
            with self.subTest(label):
                folder, manifest = self.extract([(CF_METAFILEPICT, pict + bits)], identifier=identifier,
                                                name=label + ".clp")
                self.assertEqual(manifest["entries"][0]["output"], "00-CF_METAFILEPICT.wmf")
                self.assertEqual(self.output(folder, manifest, 0), header + bits)

    def test_a_metafile_header_alone_is_noted_and_gives_no_file(self):
        folder, manifest = self.extract([(CF_METAFILEPICT, struct.pack("<hhhH", 8, 100, 100, 0))])
        self.assertIsNone(manifest["entries"][0]["output"])
        self.assertIn("the metafile itself was not saved", manifest["entries"][0]["notes"][0])

    def test_html_without_usable_offsets_is_written_whole(self):
        body = b"Version:0.9\r\nStartHTML:0000009999\r\nEndHTML:0000010000\r\n<p>x</p>"
        folder, manifest = self.extract([(REGISTERED, body, "HTML Format")])
        self.assertEqual(self.output(folder, manifest, 0), body)
        self.assertIn("StartHTML", manifest["entries"][0]["notes"][0])


class ExtractFilesTest(ExtractTest):
    def test_every_sample_comes_out_exactly(self):
        for sample in sorted(SAMPLES.glob("*.clp")):
            with self.subTest(sample.name):
                result = run("extract", "--raw", "-o", self.dir / "out", sample, env=self.env)
                self.assertEqual(result.returncode, 0, result.stderr)
                folder = self.dir / "out" / sample.stem
                manifest = json.loads((folder / "manifest.json").read_text())
                data = sample.read_bytes()
                self.assertEqual(manifest["file"], str(sample))
                for entry in manifest["entries"]:
                    stored = data[entry["offset"]:entry["offset"] + entry["length"]]
                    if entry["format"] == 0 and entry["length"] == 0:
                        self.assertNotIn("raw", entry)
                        continue
                    self.assertEqual((folder / entry["raw"]).read_bytes(), stored, entry["raw"])
                    if entry["index"] == manifest["picture"] and entry["output"].endswith(".png"):
                        png = self.dir / (sample.stem + ".png")
                        self.convert(sample, png)
                        self.assertEqual(read_png(folder / entry["output"]), read_png(png))
                    if entry["format"] == CF_UNICODETEXT:
                        text = stored.decode("utf-16-le").split("\0")[0]
                        self.assertEqual((folder / entry["output"]).read_bytes().decode(), text)

    def test_a_later_bitmap_is_extracted_with_its_own_pixels(self):
        red, blue = dib8(2, 1, [(255, 0, 0)]), dib8(3, 2, [(0, 0, 255)])
        folder, manifest = self.extract([(CF_DIB, red), (CF_TEXT, b"caption\0"), (CF_DIB, blue)])
        self.assertEqual(read_png(folder / manifest["entries"][0]["output"])[:2], (2, 1))
        self.assertEqual(self.output(folder, manifest, 1), b"caption")
        self.assertEqual(read_png(folder / manifest["entries"][2]["output"]),
                         (3, 2, [[(0, 0, 255)] * 3] * 2))
        self.assertEqual((manifest["picture"], manifest["text"]), (0, 1))

    def test_damage_is_noted_and_the_rest_extracted(self):
        good = (CF_TEXT, b"fine\0")
        clip = bytearray(clip_file([good, (CF_UNICODETEXT, b"a\0b\0")]))
        struct.pack_into("<I", clip, 4 + 89 + 2, 1000)  # the second entry's length
        folder, manifest = self.extract(bytes(clip), "--raw", status=1)
        self.assertEqual(self.output(folder, manifest, 0), b"fine")
        self.assertEqual(self.output(folder, manifest, 1), b"a\0b\0")
        self.assertIn("runs past the end of the file", manifest["entries"][1]["notes"][0])
        self.assertIn("; 4 bytes of it are in the file", manifest["entries"][1]["notes"][0])
        folder, manifest = self.extract([(CF_LOCALE, b"\x19")], name="locale.clp", status=1)
        self.assertEqual(manifest["entries"][0]["notes"], ["its block of 1 byte is shorter than an LCID"])
        cut = bytearray(clip_file([good]))
        struct.pack_into("<H", cut, 2, 5)  # the count: four entries more than the file holds
        (self.dir / "cut.clp").write_bytes(bytes(cut))
        result = run("extract", "-o", self.dir / "out", self.dir / "cut.clp", env=self.env)
        self.assertEqual(result.returncode, 1, result.stderr)
        self.assertIn("cut.clp: the directory is cut short", result.stderr)
        self.assertEqual((self.dir / "out/cut/00-CF_TEXT.txt").read_bytes(), b"fine")

    def test_a_bitmap_shorter_than_its_header_needs_is_not_drawn(self):
        short = struct.pack("<IiiHHIIiiII", 124, 4, 4, 1, 8, 0, 0, 0, 0, 0, 0).ljust(124, b"\0") + bytes(16)
        folder, manifest = self.extract([(CF_DIBV5, short)], status=1)
        self.assertEqual(manifest["entries"][0]["output"], "00-CF_DIBV5.bin")
        self.assertEqual(self.output(folder, manifest, 0), short)
        self.assertIn("cut short", manifest["entries"][0]["notes"][0])

    def test_empty_entries_are_listed_without_a_file(self):
        clip = bytearray(clip_file([(0, b""), (CF_TEXT, b"x\0")]))
        struct.pack_into("<I", clip, 4 + 6, 0)  # a writer's all-zero entry
        folder, manifest = self.extract(bytes(clip))
        self.assertEqual(manifest["entries"][0]["output"], None)
        self.assertIn("empty", manifest["entries"][0]["notes"][0])
        self.assertEqual(manifest["entries"][1]["output"], "01-CF_TEXT.txt")

    def test_an_existing_folder_is_kept_unless_forced(self):
        self.extract([(CF_TEXT, b"one\0")])
        (self.dir / "clip.clp").write_bytes(clip_file([(CF_TEXT, b"two\0")]))
        again = run("extract", "-o", self.dir / "out", self.dir / "clip.clp", env=self.env)
        self.assertEqual(again.returncode, 1)
        self.assertIn("exists already", again.stderr)
        self.assertEqual((self.dir / "out/clip/00-CF_TEXT.txt").read_bytes(), b"one")
        folder, manifest = self.extract([(CF_TEXT, b"two\0")], "--force")
        self.assertEqual(self.output(folder, manifest, 0), b"two")
        into_file = run("extract", "-o", self.dir / "clip.clp", self.dir / "clip.clp", env=self.env)
        self.assertEqual(into_file.returncode, 1)
        self.assertIn("clip.clp: creating: cannot make the folder", into_file.stderr)

    def test_the_picture_limit_is_the_callers(self):
        sample = (SAMPLES / "bitmap-24bit.clp").read_bytes()
        folder, manifest = self.extract(sample, "--max-image-bytes", "4096", status=1)
        self.assertEqual(manifest["entries"][0]["output"], "00-CF_DIB.bin")
        self.assertIn("image too large", " ".join(manifest["entries"][0]["notes"]))
        folder, manifest = self.extract(sample, "--max-image-bytes", "9216", "--force")
        self.assertEqual(manifest["entries"][0]["output"], "00-CF_DIB.png")

    def test_many_entries_get_wider_numbers(self):
        folder, manifest = self.extract([(CF_TEXT, b"%d\0" % i) for i in range(101)])
        self.assertEqual(manifest["entries"][7]["output"], "007-CF_TEXT.txt")
        self.assertEqual(manifest["entries"][100]["output"], "100-CF_TEXT.txt")


if __name__ == "__main__":
    unittest.main()
