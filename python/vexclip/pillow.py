"""Pillow plugin: after `import vexclip.pillow`, PIL.Image.open reads Windows
clipboard files (format "CLP": the picture `vexclip convert` would write, in
mode "1", "P", "RGB" or, with alpha, "RGBA") and Image.save writes them at the depth of the
image's mode: 1 bit for "1", 8 for "L" and "P", 24 for "RGB"; "RGBA" and
"LA" are composited over white first. `image.save("x.clp", bpp=4)` asks for
another depth (1, 4, 8 or 24); the image's dpi (info["dpi"], or save's dpi=)
goes into the bitmap's resolution fields. Every picture of a file is a frame
(n_frames, seek, tell); frame 0 is the one `vexclip convert` writes."""

import io
import os
import shutil
import tempfile

from PIL import Image, ImageFile, ImagePalette

import vexclip

FORMAT = "CLP"
MIME = "image/x-win-clipboard"
_IDENTIFIERS = (b"\x50\xc3", b"\x51\xc3", b"\x52\xc3")


def _accept(prefix):
    return prefix[:2] in _IDENTIFIERS


class _PictureDecoder(ImageFile.PyDecoder):
    """Hands over the rows that were loaded when the file was opened."""

    _pulls_fd = True

    def decode(self, buffer):
        rawmode, data = self.args
        self.set_as_raw(data, rawmode)
        return -1, 0


def _from_copy(fp, read):
    """The module reads files by name: a stream without one is copied into a
    private temporary directory first, and read(path) called on the copy."""
    directory = tempfile.mkdtemp(prefix="vexclip-")
    try:
        path = os.path.join(directory, "image.clp")
        fp.seek(0)
        with open(path, "xb") as out:
            shutil.copyfileobj(fp, out)
        try:
            return read(path)
        except vexclip.Error as error:
            # The temporary name means nothing to the caller.
            message = str(error)
            if message.startswith(path + ": "):
                message = message[len(path) + 2:]
            raise type(error)(error.code, message) from None
    finally:
        shutil.rmtree(directory, ignore_errors=True)


class ClpImageFile(ImageFile.ImageFile):
    format = FORMAT
    format_description = "Windows clipboard file"
    _close_exclusive_fp_after_loading = False

    def _open(self):
        name = self.filename if isinstance(self.filename, (str, bytes, os.PathLike)) else None
        if name and os.path.isfile(name):
            self._path, self._bytes = name, None
        else:
            # Kept for the other frames: the stream may be gone by then.
            self.fp.seek(0)
            self._path, self._bytes = None, self.fp.read()
        self._fp = self.fp  # Pillow lets go of fp after each load; a seek gives it back
        self._n_frames = self._read(vexclip.picture_count)
        self._frame = 0
        self._show(self._read(vexclip.load))

    def _read(self, call, *args):
        if self._path is not None:
            return call(self._path, *args)
        return _from_copy(io.BytesIO(self._bytes), lambda path: call(path, *args))

    @property
    def n_frames(self):
        return self._n_frames

    @property
    def is_animated(self):
        return False  # the pictures of a file are alternatives, not a sequence

    def seek(self, frame):
        if not self._seek_check(frame):
            return
        self._show(self._read(vexclip.load, frame))
        self._frame = frame
        self.fp = self._fp

    def tell(self):
        return self._frame

    def _show(self, picture):
        self.info = {}
        self.palette = None
        self._size = (picture.width, picture.height)
        self.mode = picture.mode
        if picture.mode == "P":
            flat = bytes(v for colour in picture.palette for v in colour)
            self.palette = ImagePalette.raw("RGB", flat)
        self.info["bits_per_pixel"] = picture.bits_per_pixel
        if picture.dpi is not None:
            self.info["dpi"] = picture.dpi
        if picture.more_pictures:
            self.info["more_pictures"] = True
        if picture.warnings:
            self.info["warnings"] = picture.warnings
        self.tile = [("vexclip", (0, 0) + self.size, 0, (picture.mode, picture.data))]


def _flatten(im):
    """The image in one of the modes vexclip.save takes, and the depth its
    mode stands for: transparency stays as RGBA, which the host library
    composites over white as every vexclip path does."""
    if im.mode in ("1", "L", "P", "RGB") and "transparency" not in im.info:
        return im, None
    if im.mode in ("LA", "La", "L"):
        return im.convert("LA").convert("RGBA"), 8
    if im.mode in ("RGBA", "RGBa", "PA", "P", "RGB"):
        return im.convert("RGBA"), None
    raise OSError(f"cannot write mode {im.mode} as {FORMAT}")


def _save(im, fp, filename):
    flat, depth = _flatten(im)
    palette = None
    if flat.mode == "P":
        values = flat.getpalette("RGB") or []
        palette = [tuple(values[i:i + 3]) for i in range(0, len(values) - 2, 3)]
        palette += [(0, 0, 0)] * (256 - len(palette))
    bpp = im.encoderinfo.get("bpp", depth)
    dpi = im.encoderinfo.get("dpi", im.info.get("dpi"))
    directory = tempfile.mkdtemp(prefix="vexclip-")
    try:
        path = os.path.join(directory, "image.clp")
        try:
            vexclip.save(path, flat.width, flat.height, flat.mode, flat.tobytes("raw", flat.mode),
                         palette, bpp, dpi)
        except vexclip.Error as error:
            message = str(error)
            if message.startswith(path + ": "):
                message = message[len(path) + 2:]
            raise type(error)(error.code, message) from None
        with open(path, "rb") as written:
            shutil.copyfileobj(written, fp)
    finally:
        shutil.rmtree(directory, ignore_errors=True)


Image.register_decoder("vexclip", _PictureDecoder)
Image.register_open(FORMAT, ClpImageFile, _accept)
Image.register_save(FORMAT, _save)
Image.register_extension(FORMAT, ".clp")
Image.register_mime(FORMAT, MIME)
