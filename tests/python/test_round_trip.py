"""The Python package's round trips: saving every mode load returns, the
OSError kinds of files that cannot be opened, text(), every picture of a
file as a Pillow frame, and dpi kept on save.

Run with the environment of test_vexclip.py."""

import errno
import io
import os
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest
from PIL import Image

import vexclip
import vexclip.pillow

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "host"))
from pictures import clip_file  # noqa: E402

COMMAND = os.environ["VEXCLIP"]
SAMPLES = Path(os.environ["VEXCLIP_SAMPLES"])
SAMPLE_FILES = sorted(SAMPLES.glob("*.clp"))
SAMPLE_IDS = [p.name for p in SAMPLE_FILES]


def rgb(picture):
    """The picture's pixels as RGB bytes; alpha over white as the host puts it."""
    if picture.mode == "RGBA":
        d = picture.data
        return bytes((d[i] * d[i - i % 4 + 3] + 255 * (255 - d[i - i % 4 + 3]) + 127) // 255
                     for i in range(len(d)) if i % 4 != 3)
    image = Image.frombytes(picture.mode, picture.size, picture.data)
    if picture.mode == "P":
        image.putpalette(bytes(v for colour in picture.palette for v in colour))
    return image.convert("RGB").tobytes()


def dib24(width, height, colour):
    line = (width * 3 + 3) // 4 * 4
    row = bytes(reversed(colour)) * width
    rows = (row + bytes(line - len(row))) * height
    return struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 0, 0, 0, 0) + rows


# save takes what load gives


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_every_loaded_picture_saves_and_loads_the_same(sample, tmp_path):
    picture = vexclip.load(sample)
    copy = tmp_path / "copy.clp"
    vexclip.save(copy, picture.width, picture.height, picture.mode, picture.data, picture.palette)
    again = vexclip.load(copy)
    assert again.mode == ("RGB" if picture.mode == "RGBA" else picture.mode)
    assert rgb(again) == rgb(picture)


def test_rgba_goes_over_white(tmp_path):
    pixels = bytes((255, 0, 0, 0, 0, 0, 255, 255, 0, 255, 0, 128))
    path = tmp_path / "alpha.clp"
    vexclip.save(path, 3, 1, "RGBA", pixels)
    assert vexclip.info(path)["bitsPerPixel"] == 24
    assert vexclip.load(path).data == bytes((255, 255, 255, 0, 0, 255, 127, 255, 127))
    with pytest.raises(ValueError, match="needs 12"):
        vexclip.save(path, 3, 1, "RGBA", pixels[:-1])


# OSError kinds


def test_folders_and_missing_files_are_their_oserror(tmp_path):
    folder = tmp_path / "folder.clp"
    folder.mkdir()
    for call in (vexclip.load, vexclip.info, vexclip.text, vexclip.picture_count):
        with pytest.raises(IsADirectoryError) as raised:
            call(folder)
        assert isinstance(raised.value, vexclip.Error) and raised.value.errno == errno.EISDIR
        with pytest.raises(FileNotFoundError):
            call(tmp_path / "missing.clp")
    with pytest.raises(IsADirectoryError):
        vexclip.save(folder, 1, 1, "RGB", bytes(3))
    with pytest.raises(FileNotFoundError):
        vexclip.save(tmp_path / "missing" / "out.clp", 1, 1, "RGB", bytes(3))


# Run as another user where the tests run as root, whom permissions do not stop.
PERMISSIONS = """
import sys, vexclip
unreadable, locked, readable = sys.argv[1:]
for call, args in ((vexclip.load, (unreadable,)), (vexclip.info, (unreadable,)),
                   (vexclip.text, (unreadable,)),
                   (vexclip.save, (locked + "/out.clp", 1, 1, "RGB", bytes(3))),
                   (vexclip.entries, (unreadable,)), (vexclip.extract, (unreadable, locked + "/x")),
                   (vexclip.extract, (readable, locked + "/x"))):
    try:
        call(*args)
        print(call.__name__, "no error")
    except PermissionError as error:
        assert isinstance(error, vexclip.Error), type(error)
        print(call.__name__, "PermissionError", error.errno)
"""


def test_files_that_may_not_be_read_or_written_are_permission_errors():
    # Not under pytest's folder for temporary files, which only its user may enter.
    tmp_path = Path(tempfile.mkdtemp())
    request_cleanup = lambda: subprocess.run(["rm", "-rf", str(tmp_path)], check=False)  # noqa: E731
    try:
        _check_permissions(tmp_path)
    finally:
        request_cleanup()


def _check_permissions(tmp_path):
    unreadable = tmp_path / "unreadable.clp"
    unreadable.write_bytes((SAMPLES / "text.clp").read_bytes())
    unreadable.chmod(0)
    locked = tmp_path / "locked"
    locked.mkdir(mode=0o555)
    tmp_path.chmod(0o755)
    as_other = {}
    if os.geteuid() == 0:
        as_other = {"user": 65534, "group": 65534}
        if not all(os.access(p, os.R_OK | os.X_OK) for p in Path(vexclip.__file__).parents):
            pytest.skip("the package cannot be read by another user")
    result = subprocess.run([sys.executable, "-c", PERMISSIONS, str(unreadable), str(locked),
                             str(SAMPLES / "text.clp")],
                            capture_output=True, text=True, check=False, **as_other)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:7] == [
        f"{name} PermissionError {errno.EACCES}"
        for name in ("load", "info", "text", "save", "entries", "extract", "extract")]


# text


@pytest.mark.parametrize("sample", SAMPLE_FILES, ids=SAMPLE_IDS)
def test_text_is_the_commands(sample):
    command = subprocess.run([COMMAND, "text", sample], capture_output=True, check=False)
    if command.returncode == 0:
        assert vexclip.text(sample) == command.stdout.decode("utf-8")
    else:
        with pytest.raises(vexclip.Unsupported) as raised:
            vexclip.text(sample)
        assert command.stderr.decode().strip() == f"vexclip: {raised.value}"


# frames


def test_every_picture_is_a_frame(tmp_path):
    colours = [(200, 10, 10), (10, 200, 10), (10, 10, 200)]
    entries = [(8, dib24(3, 2, colours[0])), (1, b"text\r\n"), (8, dib24(4, 1, colours[1])),
               (17, dib24(5, 5, colours[2]))]  # a CF_DIBV5 is the same picture again
    path = tmp_path / "three.clp"
    path.write_bytes(clip_file(entries))
    alone = tmp_path / "alone.clp"
    alone.write_bytes(clip_file([entries[1]]))
    assert vexclip.picture_count(path) == 3
    with Image.open(path) as image:
        assert (image.n_frames, image.is_animated, image.tell()) == (3, False, 0)
        assert image.convert("RGB").getpixel((0, 0)) == colours[0]
        image.seek(2)
        assert image.tell() == 2 and image.size == (4, 1)
        assert image.convert("RGB").getpixel((3, 0)) == colours[1]
        image.seek(1)
        assert image.mode == "1"
        assert image.tobytes() == Image.open(alone).tobytes()
        with pytest.raises(EOFError):
            image.seek(3)
        image.seek(0)
        assert image.size == (3, 2)
    with Image.open(io.BytesIO(path.read_bytes())) as streamed:
        streamed.seek(2)
        assert streamed.convert("RGB").getpixel((0, 0)) == colours[1]
    with pytest.raises(vexclip.UsageError):
        vexclip.load(path, 3)


def test_a_file_of_one_picture_from_another_entry_has_one_frame():
    with Image.open(SAMPLES / "win3-bitmap-8bit.clp") as image:
        assert image.n_frames == 1
        with pytest.raises(EOFError):
            image.seek(1)


# dpi


def resolution(path):
    data = Path(path).read_bytes()
    offset = struct.unpack_from("<I", data, 10)[0]  # the one entry's data block
    return struct.unpack_from("<ii", data, offset + 24)


def test_dpi_goes_into_the_resolution_fields(tmp_path):
    png = tmp_path / "dpi.png"
    Image.new("RGB", (4, 3), (1, 2, 3)).save(png, dpi=(300, 150))
    with Image.open(png) as image:
        image.save(tmp_path / "kept.clp")
        image.save(tmp_path / "asked.clp", dpi=(72, 96))
    assert resolution(tmp_path / "kept.clp") == (11811, 5906)
    assert resolution(tmp_path / "asked.clp") == (2835, 3780)
    vexclip.save(tmp_path / "none.clp", 1, 1, "RGB", bytes(3))
    assert resolution(tmp_path / "none.clp") == (0, 0)
    # and back: opening gives info["dpi"], which saving keeps
    with Image.open(tmp_path / "kept.clp") as image:
        assert image.info["dpi"] == pytest.approx((300, 150), abs=0.05)
        assert vexclip.load(tmp_path / "kept.clp").dpi == image.info["dpi"]
        image.save(tmp_path / "again.clp")
    assert resolution(tmp_path / "again.clp") == (11811, 5906)
    assert vexclip.load(tmp_path / "none.clp").dpi is None
    with Image.open(SAMPLES / "text.clp") as text:
        assert "dpi" not in text.info
    with pytest.raises(ValueError, match="dots per inch"):
        vexclip.save(tmp_path / "bad.clp", 1, 1, "RGB", bytes(3), dpi=(-1, 1))
