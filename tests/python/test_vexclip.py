"""The Python package vexclip and its Pillow plugin, against the command.

Run with /usr/bin/python3 -m pytest by ctest, with VEXCLIP (the command),
VEXCLIP_SAMPLES (samples/), VEXCLIP_MODULE (the module, libvexclip-host.so
beside it), VEXCLIP_HOST_LAYOUT (a program printing the C records' layout)
and PYTHONPATH (python/) in the environment."""

import ctypes
import errno
import io
import json
import os
import struct
import subprocess
import sys
import tempfile
import threading
from pathlib import Path

import pytest
from PIL import Image, UnidentifiedImageError

import vexclip
import vexclip._library
import vexclip.pillow

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "host"))
from pictures import clip_file  # noqa: E402

COMMAND = os.environ["VEXCLIP"]
SAMPLES = Path(os.environ["VEXCLIP_SAMPLES"])
SAMPLE_FILES = sorted(SAMPLES.glob("*.clp"))
SAMPLE_IDS = [p.name for p in SAMPLE_FILES]


def run_command(*args):
    return subprocess.run([COMMAND, *map(str, args)], capture_output=True, text=True, check=False)


def command_pixels(sample, scratch):
    """The RGBA pixels of the PNG that `vexclip convert` writes."""
    png = scratch / (sample.stem + ".png")
    result = run_command("convert", sample, png)
    assert result.returncode == 0, result.stderr
    with Image.open(png) as image:
        assert image.format == "PNG"
        return image.size, image.convert("RGBA").tobytes()


def picture_rgb(picture):
    """The RGBA pixels of a vexclip.Picture, decoded by Pillow's raw modes."""
    image = Image.frombytes(picture.mode, picture.size, picture.data)
    if picture.mode == "P":
        image.putpalette(bytes(v for colour in picture.palette for v in colour))
    return image.convert("RGBA").tobytes()


def dib(width, height, bits, compression=0, table=None, rows=None):
    line = (width * bits + 31) // 32 * 4
    if table is None:
        table = bytes(4 << bits) if bits <= 8 else b""
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression,
                         (line * height) & 0xFFFFFFFF,
                         0, 0, 0, 0)
    return header + table + (rows if rows is not None else bytes(line * height))


def test_there_are_samples():
    assert len(SAMPLE_FILES) >= 12


# info


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_info_is_the_commands(sample):
    result = run_command("info", "--json", sample)
    assert result.returncode == 0, result.stderr
    [expected] = json.loads(result.stdout)
    expected.pop("stored")  # the stored entry's facts are the command's alone
    assert vexclip.info(str(sample)) == expected


@pytest.mark.parametrize("name", [b"plain.clp", b"bad-\xff.clp", b"overlong-\xc0\xaf.clp",
                                  b"cut-\xe2\x82.clp", b"surrogate-\xed\xa0\x80.clp"])
def test_info_of_names_that_are_not_utf8_is_the_commands(name, tmp_path):
    path = os.path.join(os.fsencode(tmp_path), name)
    with open(path, "wb") as out:
        out.write((SAMPLES / "text.clp").read_bytes())
    result = subprocess.run([COMMAND, "info", "--json", path], capture_output=True, check=False)
    assert result.returncode == 0, result.stderr
    [expected] = json.loads(result.stdout.decode("utf-8"))
    expected.pop("stored")  # the stored entry's facts are the command's alone
    described = vexclip.info(path)
    assert described == expected
    json.dumps(described, ensure_ascii=False).encode("utf-8")  # no lone surrogates
    assert ("fileBytes" in described) == (name != b"plain.clp")


def test_max_image_bytes_is_the_commands_limit():
    sample = SAMPLES / "bitmap-24bit.clp"  # 64 x 48 at 24 bits: 9216 bytes
    assert vexclip.load(sample, max_image_bytes=9216).size == (64, 48)
    with pytest.raises(vexclip.Error) as refused:
        vexclip.load(sample, max_image_bytes=9215)
    assert refused.value.code == "HOST_TOO_LARGE"
    assert "64 × 48 at 24 bits needs 9216 bytes, over the limit of 9215" in str(refused.value)
    rewritten = SAMPLES / "bitfields-16bit.clp"
    with pytest.raises(vexclip.Error):
        vexclip.info(rewritten, max_image_bytes=100)
    assert vexclip.info(rewritten)["width"] == 64
    for bad in (0, 2**64):
        with pytest.raises(ValueError):
            vexclip.load(sample, max_image_bytes=bad)


def test_info_takes_path_objects_and_bytes():
    sample = SAMPLES / "bitmap-4bit.clp"
    assert vexclip.info(sample)["width"] == vexclip.info(os.fsencode(sample))["width"] == 64


# load


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_load_gives_the_commands_pixels(sample, tmp_path):
    size, expected = command_pixels(sample, tmp_path)
    picture = vexclip.load(sample)
    assert picture.size == size
    assert picture_rgb(picture) == expected


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_load_mode_follows_the_depth(sample):
    bits = vexclip.info(sample)["bitsPerPixel"]
    picture = vexclip.load(sample)
    if bits > 8:
        alpha = vexclip.info(sample)["bitsPerPixel"] == 32 and picture.mode == "RGBA"
        assert picture.mode in ("RGB", "RGBA") and picture.palette == []
        assert len(picture.data) == (4 if alpha else 3) * picture.width * picture.height
    elif picture.mode == "1":
        assert bits == 1
        assert len(picture.data) == (picture.width + 7) // 8 * picture.height
    else:
        assert picture.mode == "P"
        assert len(picture.palette) == 1 << bits
        assert len(picture.data) == picture.width * picture.height
        assert max(picture.data) < len(picture.palette)


@pytest.mark.parametrize("flags", [0, vexclip._library.LOAD_ALPHA], ids=["rgb", "alpha"])
def test_row_bytes_are_those_of_the_loaded_rows(flags):
    """vexclip_host_row_bytes, which C hosts walk rows with, gives the rows'
    length for every depth, 4 bytes a pixel for RGBA."""
    library, handle = vexclip._host()
    library.vexclip_host_row_bytes.restype = ctypes.c_size_t
    library.vexclip_host_row_bytes.argtypes = [ctypes.POINTER(vexclip._library.Header)]
    for sample in SAMPLE_FILES:
        image = ctypes.POINTER(vexclip._library.Image)()
        message = ctypes.create_string_buffer(vexclip._library.MESSAGE_SIZE)
        name = os.fsencode(sample)
        code = library.vexclip_host_load_image(handle, name, None, flags, ctypes.byref(image),
                                               message, len(message))
        assert code == vexclip._library.HOST_OK, message.value
        try:
            loaded = image.contents
            header = loaded.header
            pixel = 1 if header.bits_per_pixel <= 8 else header.bits_per_pixel // 8
            assert loaded.row_bytes == header.width * pixel, sample.name
            assert library.vexclip_host_row_bytes(ctypes.byref(header)) == loaded.row_bytes, \
                sample.name
        finally:
            library.vexclip_host_free_image(image)


def test_more_pictures_are_reported():
    assert vexclip.load(SAMPLES / "two-bitmaps.clp").more_pictures
    assert not vexclip.load(SAMPLES / "bitmap-8bit.clp").more_pictures
    for beyond in (-1, 2**31, 2**32):  # 2**32 would be picture 0 to a 32-bit index
        with pytest.raises(ValueError):
            vexclip.load(SAMPLES / "two-bitmaps.clp", beyond)


def one_bit_file(palette):
    """4 x 2 pixels: the top row indices 0 1 0 1, the bottom row 1 1 0 0."""
    table = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    rows = bytes((0b11000000, 0, 0, 0, 0b01010000, 0, 0, 0))  # bottom row first
    return clip_file([(8, dib(4, 2, 1, table=table, rows=rows))])


@pytest.mark.parametrize("palette, mode, top_row", [
    ([(0, 0, 0), (255, 255, 255)], "1", [(0, 0, 0), (255,) * 3] * 2),
    ([(255, 255, 255), (0, 0, 0)], "1", [(255,) * 3, (0, 0, 0)] * 2),
    ([(255, 0, 0), (0, 0, 255)], "P", [(255, 0, 0), (0, 0, 255)] * 2),
    ([(0, 0, 0), (0, 0, 0)], "P", [(0, 0, 0)] * 4),
], ids=["black-white", "white-black", "two-colours", "one-colour"])
def test_one_bit_pictures(palette, mode, top_row, tmp_path):
    path = tmp_path / "one.clp"
    path.write_bytes(one_bit_file(palette))
    picture = vexclip.load(path)
    assert picture.mode == mode
    image = Image.frombytes(picture.mode, picture.size, picture.data)
    if mode == "P":
        image.putpalette(bytes(v for c in picture.palette for v in c))
    rgb = image.convert("RGB")
    assert [rgb.getpixel((x, 0)) for x in range(4)] == top_row
    size, expected = command_pixels(path, tmp_path)
    assert picture_rgb(picture) == expected


# errors


HOSTILE = [
    ("not-a-clipboard-file", b"hello, world\n"),
    ("identifier-only", b"\x50\xc3"),
    ("cut-short", clip_file([(8, dib(8, 8, 24))])[:120]),
    ("no-picture", clip_file([(5, b"DIF data"), (9, bytes(12))])),
    ("compressed", clip_file([(8, dib(8, 8, 8, compression=4))])),
    ("seven-bits", clip_file([(8, dib(8, 8, 7, table=b""))])),
    ("huge", clip_file([(8, dib(0x7FFFFFFF, 0x7FFFFFFF, 24, rows=b""))])),
    ("nt-cut-short", b"\x51\xc3\x01\x00\x08\x00"),
]


@pytest.mark.parametrize("name, content", HOSTILE, ids=[h[0] for h in HOSTILE])
def test_errors_are_the_commands(name, content, tmp_path):
    path = tmp_path / f"{name}.clp"
    path.write_bytes(content)
    result = run_command("info", "--json", path)
    [expected] = json.loads(result.stdout)
    load_result = run_command("convert", path, tmp_path / "out.png")
    assert load_result.returncode != 0
    with pytest.raises(vexclip.Error) as raised:
        vexclip.load(path)
    assert load_result.stderr.strip() == f"vexclip: {raised.value}"
    if "error" in expected:
        with pytest.raises(vexclip.Error) as described:
            vexclip.info(path)
        assert described.value.code == expected["error"]
        assert str(described.value) == expected["message"]
    if content[:2] in (b"\x50\xc3", b"\x51\xc3", b"\x52\xc3"):
        with pytest.raises(vexclip.Error) as opened:
            Image.open(path)
        assert str(opened.value) == str(raised.value)
    else:
        with pytest.raises(UnidentifiedImageError):
            Image.open(path)


def test_missing_file():
    with pytest.raises(vexclip.Error) as raised:
        vexclip.load("/nonexistent/a.clp")
    assert "/nonexistent/a.clp" in str(raised.value)


@pytest.mark.parametrize("name, kind", [
    ("not-a-clipboard-file", vexclip.NotAClipboardFile),
    ("cut-short", vexclip.DamagedFile),
    ("no-picture", vexclip.NotAClipboardFile),
    ("compressed", vexclip.Unsupported),
    ("seven-bits", vexclip.Unsupported),
    ("nt-cut-short", vexclip.DamagedFile),
])
def test_each_kind_of_failure_has_its_class(name, kind, tmp_path):
    path = tmp_path / f"{name}.clp"
    path.write_bytes(dict(HOSTILE)[name])
    with pytest.raises(kind) as raised:
        vexclip.load(path)
    assert vexclip.error_class(raised.value.code) is kind
    if name != "not-a-clipboard-file":
        with pytest.raises(kind):
            Image.open(path).load()


def test_a_missing_file_is_file_not_found(tmp_path):
    for call in (vexclip.load, vexclip.info):
        with pytest.raises(FileNotFoundError) as raised:
            call(tmp_path / "missing.clp")
        assert isinstance(raised.value, vexclip.Error)
        assert raised.value.code == "HOST_NOT_FOUND"
        assert raised.value.errno == errno.ENOENT
    assert issubclass(vexclip.OutOfMemory, MemoryError)
    assert issubclass(vexclip.OutOfMemory, vexclip.Error)


def test_the_picture_limit_is_an_option_of_the_host():
    library, _ = vexclip._host()
    Options = vexclip._library.Options
    message = ctypes.create_string_buffer(vexclip._library.MESSAGE_SIZE)
    sample = os.fsencode(SAMPLES / "bitmap-24bit.clp")
    for limit, code in ((64, "HOST_TOO_LARGE"), (0, "HOST_OK")):
        handle = library.vexclip_host_open_with(None, ctypes.byref(Options(max_image_bytes=limit)), message,
                                                len(message))
        assert handle, message.value
        image = ctypes.POINTER(vexclip._library.Image)()
        try:
            result = library.vexclip_host_load_image(handle, sample, None, 0, ctypes.byref(image),
                                                     message, len(message))
        finally:
            library.vexclip_host_free_image(image)
            library.vexclip_host_close(handle)
        assert (vexclip._result_name(library, result) if result else "HOST_OK") == code
        if limit:
            assert b"image too large: " in message.value
            assert message.value.endswith(b", over the limit of 64")


def test_host_codes_have_distinct_names_and_meanings():
    library, _ = vexclip._host()
    codes = [value for key, value in vars(vexclip._library).items() if key.startswith("HOST_ERR_")]
    codes.append(vexclip._library.HOST_FAILED)
    names = {vexclip._result_name(library, code) for code in codes}
    meanings = {library.vexclip_host_strerror(code) for code in codes}
    assert len(names) == len(meanings) == len(codes)
    assert all(vexclip.error_class(name) is not vexclip.Error for name in names - {"HOST_ERROR"})
    assert library.vexclip_host_strerror(-9) == b"not a clipboard file"


def test_foreign_files_are_not_taken_for_clipboard_files(tmp_path):
    path = tmp_path / "picture.clp"
    Image.new("RGB", (2, 2)).save(path, format="PNG")
    with Image.open(path) as image:
        assert image.format == "PNG"


# save


@pytest.mark.parametrize("mode, bits", [("1", 1), ("L", 8), ("P", 8), ("RGB", 24)])
def test_save_round_trip(mode, bits, tmp_path):
    source = Image.open(SAMPLES / "bitmap-24bit.clp").convert("RGB")
    image = source.convert(mode) if mode != "P" else source.quantize(colors=200)
    path = tmp_path / "saved.clp"
    palette = None
    if mode == "P":
        values = image.getpalette()
        palette = [tuple(values[i:i + 3]) for i in range(0, len(values), 3)]
    vexclip.save(path, image.width, image.height, mode, image.tobytes(), palette)
    assert vexclip.info(path)["bitsPerPixel"] == bits
    picture = vexclip.load(path)
    assert picture_rgb(picture) == image.convert("RGBA").tobytes()
    # and the command reads it the same
    assert command_pixels(path, tmp_path)[1] == image.convert("RGBA").tobytes()


@pytest.mark.parametrize("bpp", [1, 4, 8, 24])
def test_save_at_a_depth(bpp, tmp_path):
    colours = [(0, 0, 0), (255, 255, 255)]
    image = Image.new("RGB", (9, 5), colours[1])
    for x in range(0, 9, 2):
        image.putpixel((x, x % 5), colours[0])
    path = tmp_path / "depth.clp"
    vexclip.save(path, 9, 5, "RGB", image.tobytes(), bpp=bpp)
    assert vexclip.info(path)["bitsPerPixel"] == bpp
    assert picture_rgb(vexclip.load(path)) == image.convert("RGBA").tobytes()


@pytest.mark.parametrize("args, why", [
    ((3, 2, "RGB", bytes(17)), "needs 18"),
    ((3, 2, "L", bytes(5)), "needs 6"),
    ((9, 2, "1", bytes(2)), "needs 4"),
    ((2, 2, "P", bytes(4), None), "needs a palette"),
    ((2, 2, "P", bytes((0, 1, 2, 0)), [(0, 0, 0), (1, 1, 1)]), "beyond"),
    ((2, 2, "P", bytes(4), [(0, 0, 300)]), "0 to 255"),
    ((2, 2, "CMYK", bytes(16)), "cannot be saved"),
    ((0, 2, "RGB", b""), "no pixels"),
    ((2, 2, "RGB", bytes(12), None, 16), "16 bits"),
])
def test_save_refuses(args, why, tmp_path):
    path = tmp_path / "refused.clp"
    with pytest.raises(ValueError, match=why):
        vexclip.save(path, *args)
    assert not path.exists()


def test_save_into_a_missing_directory(tmp_path):
    target = tmp_path / "missing" / "out.clp"
    with pytest.raises(vexclip.Error) as raised:
        vexclip.save(target, 1, 1, "RGB", bytes(3))
    assert str(target) in str(raised.value)
    assert raised.value.code == "HOST_IO_ERROR"


def test_save_replaces_only_when_complete(tmp_path):
    path = tmp_path / "kept.clp"
    path.write_bytes(b"before")
    with pytest.raises(ValueError):
        vexclip.save(path, 2, 2, "RGB", bytes(5))
    assert path.read_bytes() == b"before"
    vexclip.save(path, 2, 2, "RGB", bytes(12))
    assert vexclip.info(path)["width"] == 2
    assert [p.name for p in tmp_path.iterdir()] == ["kept.clp"]


# the Pillow plugin


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=lambda p: p.name)
def test_extract_is_the_commands(sample, tmp_path):
    made = vexclip.extract(sample, tmp_path / "python", raw=True)
    result = run_command("extract", "--raw", "-o", tmp_path / "command", sample)
    assert result.returncode == 0, result.stderr
    by_command = tmp_path / "command" / sample.stem
    written = sorted(p.relative_to(tmp_path / "python") for p in (tmp_path / "python").rglob("*"))
    assert written == sorted(p.relative_to(by_command) for p in by_command.rglob("*"))
    for name in written:
        if (by_command / name).is_file():
            assert (tmp_path / "python" / name).read_bytes() == (by_command / name).read_bytes(), name
    assert made == json.loads((by_command / "manifest.json").read_text())
    listed = vexclip.entries(sample)
    assert [e["output"] for e in listed] == [e["output"] for e in made["entries"]]


def test_extract_takes_path_objects_and_bytes(tmp_path):
    sample = SAMPLES / "text.clp"
    by_path = vexclip.extract(sample, tmp_path / "path")
    assert vexclip.extract(os.fsencode(sample), os.fsencode(tmp_path / "bytes")) == by_path
    assert vexclip.entries(os.fsencode(sample)) == by_path["entries"]


def test_extract_takes_the_picture_limit(tmp_path):
    small = vexclip.extract(SAMPLES / "bitmap-24bit.clp", tmp_path / "small", max_image_bytes=4096)
    assert small["entries"][0]["output"] == "00-CF_DIB.bin"
    assert vexclip.extract(SAMPLES / "bitmap-24bit.clp", tmp_path / "big")["entries"][0]["output"] \
        == "00-CF_DIB.png"


def test_extract_refuses_an_existing_folder(tmp_path):
    (tmp_path / "out").mkdir()
    with pytest.raises(vexclip.UsageError, match="exists already"):
        vexclip.extract(SAMPLES / "text.clp", tmp_path / "out")
    assert vexclip.extract(SAMPLES / "text.clp", tmp_path / "out", force=True)["text"] == 0


def test_entries_and_extract_of_what_is_no_file(tmp_path):
    (tmp_path / "folder.clp").mkdir()
    for name, kind in (("missing.clp", FileNotFoundError), ("folder.clp", IsADirectoryError)):
        for call in (vexclip.entries, lambda path: vexclip.extract(path, tmp_path / "out")):
            with pytest.raises(kind):
                call(tmp_path / name)


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_pillow_opens_every_sample(sample, tmp_path):
    size, expected = command_pixels(sample, tmp_path)
    with Image.open(sample) as image:
        assert image.format == "CLP"
        assert image.get_format_mimetype() == "image/x-win-clipboard"
        assert image.size == size
        assert image.mode == vexclip.load(sample).mode
        assert image.convert("RGBA").tobytes() == expected
        image.save(tmp_path / "out.png")
    with Image.open(tmp_path / "out.png") as png:
        assert png.convert("RGBA").tobytes() == expected


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_pillow_opens_streams(sample, tmp_path, monkeypatch):
    with Image.open(sample) as by_name:
        expected = by_name.convert("RGBA").tobytes()
    # A temporary folder of this test's own: other tests make theirs at the same time.
    private = tmp_path / "tmp"
    private.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(private))
    with Image.open(io.BytesIO(sample.read_bytes())) as from_bytes:
        assert from_bytes.format == "CLP"
        assert from_bytes.convert("RGBA").tobytes() == expected
    with open(sample, "rb") as stream, Image.open(stream) as from_stream:
        assert from_stream.convert("RGBA").tobytes() == expected
    assert list(private.iterdir()) == []


def rgba_picture():
    image = Image.new("RGBA", (17, 11), (0, 0, 0, 0))
    for y in range(11):
        for x in range(17):
            image.putpixel((x, y), (x * 15, y * 23, (x * y) % 256, (x * 40 + y * 7) % 256))
    return image


def over_white(image):
    """Composited over white in the stored values, as every vexclip path
    does it."""
    rgba = image.convert("RGBA").tobytes()
    flat = bytes((rgba[i + 3] * rgba[i + k] + (255 - rgba[i + 3]) * 255 + 127) // 255
                 for i in range(0, len(rgba), 4) for k in range(3))
    return Image.frombytes("RGB", image.size, flat)


@pytest.mark.parametrize("mode, bits", [("1", 1), ("L", 8), ("P", 8), ("RGB", 24), ("RGBA", 24),
                                        ("LA", 8)])
def test_pillow_saves_at_the_modes_depth(mode, bits, tmp_path):
    source = rgba_picture()
    if mode == "RGBA":
        image, expected = source, over_white(source)
    elif mode == "LA":
        image = source.convert("LA")
        expected = over_white(image).convert("L").convert("RGB")
    elif mode == "P":
        image = source.convert("RGB").quantize(colors=60)
        expected = image.convert("RGB")
    else:
        image = source.convert("RGB").convert(mode)
        expected = image.convert("RGB")
    path = tmp_path / "saved.clp"
    image.save(path)
    assert vexclip.info(path)["bitsPerPixel"] == bits
    with Image.open(path) as reopened:
        assert reopened.format == "CLP"
        assert reopened.size == image.size
        got = reopened.convert("RGB")
    assert got.tobytes() == expected.tobytes()
    assert command_pixels(path, tmp_path)[1] == got.convert("RGBA").tobytes()


def test_pillow_saves_transparent_palettes_over_white(tmp_path):
    image = Image.new("P", (4, 1))
    image.putpalette([10, 20, 30, 200, 100, 50] + [0] * 762)
    image.putdata([0, 1, 0, 1])
    image.info["transparency"] = 0
    path = tmp_path / "t.clp"
    image.save(path)
    with Image.open(path) as reopened:
        assert list(reopened.convert("RGB").getdata()) == [(255, 255, 255), (200, 100, 50)] * 2


@pytest.mark.parametrize("bpp", [1, 4, 8, 24])
def test_pillow_bpp_option(bpp, tmp_path):
    image = Image.new("RGB", (5, 3), (255, 255, 255))
    image.putpixel((2, 1), (0, 0, 0))
    path = tmp_path / "bpp.clp"
    image.save(path, bpp=bpp)
    assert vexclip.info(path)["bitsPerPixel"] == bpp
    with Image.open(path) as reopened:
        assert reopened.convert("RGBA").tobytes() == image.convert("RGBA").tobytes()


def test_pillow_saves_into_streams(tmp_path):
    image = Image.new("RGB", (3, 3), (1, 2, 3))
    stream = io.BytesIO()
    image.save(stream, format="CLP")
    (tmp_path / "s.clp").write_bytes(stream.getvalue())
    with Image.open(tmp_path / "s.clp") as reopened:
        assert reopened.convert("RGBA").tobytes() == image.convert("RGBA").tobytes()


def test_pillow_refuses_modes_without_a_clipboard_form(tmp_path):
    with pytest.raises(OSError, match="cannot write mode CMYK"):
        Image.new("CMYK", (2, 2)).save(tmp_path / "c.clp")


def test_registered_with_pillow():
    assert Image.registered_extensions()[".clp"] == "CLP"
    assert Image.MIME["CLP"] == "image/x-win-clipboard"


# threads


def test_loads_on_several_threads(tmp_path):
    expected = {s: picture_rgb(vexclip.load(s)) for s in SAMPLE_FILES}
    wrong = []

    def work():
        for _ in range(3):
            for sample in SAMPLE_FILES:
                if picture_rgb(vexclip.load(sample)) != expected[sample]:
                    wrong.append(sample)

    threads = [threading.Thread(target=work) for _ in range(6)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert wrong == []


# finding the library


def run_python(code, cwd=None, **environment):
    env = {k: v for k, v in os.environ.items() if k not in ("VEXCLIP_MODULE", "LD_LIBRARY_PATH")}
    env.update(environment)
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=env,
                          cwd=cwd, check=False)


def test_module_path_is_the_one_named():
    assert vexclip.module_path() == os.environ["VEXCLIP_MODULE"]


def test_library_not_found_names_the_paths_tried(tmp_path):
    missing = tmp_path / "nowhere" / "libvexclip.so"
    result = run_python("import vexclip; vexclip.info('x.clp')", VEXCLIP_MODULE=str(missing))
    assert result.returncode != 0
    assert "LibraryNotFound" in result.stderr
    assert str(tmp_path / "nowhere" / "libvexclip-host.so.0") in result.stderr
    assert "VEXCLIP_MODULE" in result.stderr


def test_library_beside_a_module_that_is_missing(tmp_path):
    # libvexclip-host.so.0 loads, but the module named is not there.
    folder = tmp_path / "lib"
    folder.mkdir()
    host = Path(os.environ["VEXCLIP_MODULE"]).parent / "libvexclip-host.so.0"
    (folder / "libvexclip-host.so.0").symlink_to(host)
    result = run_python("import vexclip; vexclip.info('x.clp')",
                        VEXCLIP_MODULE=str(folder / "libvexclip.so"))
    assert result.returncode != 0
    assert "the vexclip module was not" in result.stderr
    assert str(folder / "libvexclip.so") in result.stderr


@pytest.mark.parametrize("module, first", [
    (None, "libvexclip-host.so.0"),
    ("libvexclip.so", "libvexclip-host.so.0"),
    ("/opt/v/lib/libvexclip.so", "/opt/v/lib/libvexclip-host.so.0"),
])
def test_nothing_is_looked_for_in_the_current_directory(module, first, monkeypatch):
    if module is None:
        monkeypatch.delenv("VEXCLIP_MODULE")
    else:
        monkeypatch.setenv("VEXCLIP_MODULE", module)
    found = vexclip._library.candidates()
    assert found[0] == first
    for candidate in found:
        assert os.path.isabs(candidate) or os.sep not in candidate


def test_a_library_in_the_current_directory_is_not_loaded(tmp_path):
    # Files that dlopen would reject if it were ever handed them.
    (tmp_path / "libvexclip-host.so.0").write_bytes(b"not a library")
    (tmp_path / "libvexclip.so").write_bytes(b"not a library")
    result = run_python("import vexclip\n"
                        "try:\n    vexclip.info('a.clp')\n"
                        "except vexclip.LibraryNotFound as e:\n    print(e)\n"
                        "except vexclip.Error as e:\n    print(e)\n",
                        PWD=str(tmp_path), cwd=tmp_path)
    output = result.stdout + result.stderr
    assert result.returncode == 0, output
    assert "not a library" not in output and "ELF" not in output and "too short" not in output
    assert str(tmp_path) not in output


# alpha and warnings


def test_a_picture_with_alpha_keeps_it(tmp_path):
    sample = SAMPLES / "dibv5-alpha.clp"
    picture = vexclip.load(sample)
    assert picture.mode == "RGBA"
    assert len(set(picture.data[3::4])) > 1  # alpha varies
    with Image.open(sample) as image:
        assert image.mode == "RGBA"
        assert image.tobytes() == picture.data
    assert picture_rgb(picture) == command_pixels(sample, tmp_path)[1]


def test_warnings_are_the_commands(tmp_path):
    for sample in SAMPLE_FILES:
        result = run_command("convert", sample, tmp_path / "w.png")
        said = [line.split(": warning: ", 1)[1] for line in result.stderr.splitlines()
                if ": warning: " in line]
        assert vexclip.load(sample).warnings == said, sample.name
        assert vexclip.info(sample).get("warnings", []) == said, sample.name


# the binding's records


@pytest.mark.parametrize("name", ["Info", "Options", "Header", "Image"])
def test_records_are_laid_out_as_in_the_header(name):
    layout = json.loads(subprocess.run([os.environ["VEXCLIP_HOST_LAYOUT"]], capture_output=True,
                                       text=True, check=True).stdout)
    record = getattr(vexclip._library, name)
    want = layout[name]
    assert ctypes.sizeof(record) == want.pop("size")
    assert {field: getattr(record, field).offset for field in want} == want
    assert [f[0] for f in record._fields_] == list(want)


def test_constants_are_the_headers():
    layout = json.loads(subprocess.run([os.environ["VEXCLIP_HOST_LAYOUT"]], capture_output=True,
                                       text=True, check=True).stdout)
    for name, value in layout["constants"].items():
        assert getattr(vexclip._library, name) == value, name


# the code pages of text


def test_text_is_drawn_in_the_code_page_given_or_the_files(tmp_path):
    text = "Привет".encode("cp1251")
    russian = tmp_path / "russian.clp"
    russian.write_bytes(clip_file([(1, text), (16, struct.pack("<I", 0x419))]))
    plain = tmp_path / "plain.clp"
    plain.write_bytes(clip_file([(1, text)]))
    drawn = vexclip.load(russian)
    assert vexclip.load(plain).data != drawn.data, "1252 letters are other pictures"
    for codepage in (1251, "1251", "1251,866", (1251, 866)):
        assert vexclip.load(plain, codepage=codepage).data == drawn.data, codepage
    assert vexclip.load(russian, codepage=1252).data == vexclip.load(plain).data
    unicode = tmp_path / "unicode.clp"
    unicode.write_bytes(clip_file([(13, "Привет\0".encode("utf-16-le")), (16, struct.pack("<I", 0x419))]))
    assert vexclip.load(unicode).data == drawn.data, "a CF_TEXT made in code page 1251"
    assert vexclip.info(plain, codepage=932)["width"] == 48
    for bad in (5, "1251,1252", "x", (1251, 866, 1), 2**32 + 1251, (1251, 2**32 + 866)):
        with pytest.raises(ValueError):
            vexclip.load(plain, codepage=bad)


# metafile pictures

def _metafile_clip(tmp_path):
    """A clipboard file holding only an EMF: a 96 x 48 frame, a black
    rectangle at (10, 10) to (30, 20)."""
    sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "host"))
    from test_metafiles import EMF_RECT  # noqa: E402
    path = tmp_path / "meta.clp"
    path.write_bytes(clip_file([(14, EMF_RECT)]))
    return path


def test_metafiles_are_drawn_at_the_options_asked(tmp_path):
    path = _metafile_clip(tmp_path)
    plain = vexclip.load(path)
    assert (plain.size, plain.mode) == ((96, 48), "RGB")
    assert plain.data[(15 * 96 + 15) * 3:(15 * 96 + 15) * 3 + 3] == b"\0\0\0"
    assert vexclip.info(path, dpi=192)["width"] == 192
    assert vexclip.load(path, width=48).size == (48, 24)
    clear = vexclip.load(path, background="none", antialias=True)
    assert clear.mode == "RGBA"
    assert clear.data[3] == 0 and clear.data[(15 * 96 + 15) * 4 + 3] == 255
    with pytest.raises(ValueError):
        vexclip.load(path, background="black")
    with pytest.raises(ValueError):
        vexclip.load(path, dpi=96, width=50)
    with pytest.raises(ValueError):
        vexclip.load(path, dpi=-3)


def test_extract_draws_metafiles_when_asked(tmp_path):
    path = _metafile_clip(tmp_path)
    manifest = vexclip.extract(path, tmp_path / "out", draw=True, dpi=48)
    drawn = manifest["entries"][0]["drawn"]
    assert Image.open(tmp_path / "out" / drawn).size == (48, 24)
    assert "drawn" not in vexclip.extract(path, tmp_path / "plain")["entries"][0]
