"""Windows clipboard files (.clp) through the vexclip module.

info(path) describes a file as `vexclip info --json` does; load(path) gives
its first bitmap or text as `vexclip convert` would write it; save(...)
writes a clipboard file of one bitmap. `import vexclip.pillow` lets
PIL.Image open and save clipboard files.
"""

import ctypes
import json
import errno
import os
import threading

from . import _library

__all__ = ["Error", "OutOfMemory", "FileNotFound", "InputOutputError", "NotAClipboardFile",
           "DamagedFile", "Unsupported", "TooLarge", "Stopped", "ModuleError", "UsageError",
           "LibraryNotFound", "Picture", "info", "load", "save", "entries", "extract"]

LibraryNotFound = _library.LibraryNotFound

_lock = threading.Lock()
_loaded = None


class Error(OSError):
    """A clipboard file that could not be read or written.

    `code` names the result code as `vexclip info --json` does: the module's
    ("FLT_ERR_FORMAT", ...) or the host's own ("HOST_NO_MEMORY", ...;
    "HOST_ERROR" for a failure of no other kind); the message is the one the
    vexclip command gives. Each kind of failure raises a subclass."""

    def __init__(self, code, message, filename=None):
        super().__init__(message)
        self.code = code
        self.filename = filename

    def __str__(self):
        return self.args[0]


class OutOfMemory(Error, MemoryError):
    """An allocation failed (HOST_NO_MEMORY, FLT_ERR_NOMEM)."""


class FileNotFound(Error, FileNotFoundError):
    """The file is not there (HOST_NOT_FOUND)."""

    def __init__(self, code, message, filename=None):
        super().__init__(code, message, filename)
        self.errno = errno.ENOENT


class InputOutputError(Error):
    """A file could not be opened, read, created or written (HOST_IO_ERROR,
    FLT_ERR_OPEN, FLT_ERR_CREATE, FLT_ERR_WRITE)."""


class NotAClipboardFile(Error):
    """The file is not a clipboard file, or holds no picture (FLT_ERR_FORMAT)."""


class DamagedFile(Error):
    """The file contradicts itself or is cut short (HOST_DAMAGED, FLT_ERR_READ)."""


class Unsupported(Error):
    """A picture of a kind that cannot be read or written (HOST_UNSUPPORTED,
    FLT_ERR_COMPRESSION, FLT_ERR_BPP)."""


class TooLarge(Error):
    """The picture would take more memory than one picture may (HOST_TOO_LARGE)."""


class Stopped(Error):
    """The program taking the rows stopped the load (HOST_STOPPED)."""


class ModuleError(Error):
    """The module broke its interface (HOST_MODULE_CONTRACT)."""


class UsageError(Error):
    """A call was given something it does not take (HOST_USAGE, FLT_ERR_NOFILE)."""


_ERROR_CLASSES = {
    "HOST_NO_MEMORY": OutOfMemory,
    "FLT_ERR_NOMEM": OutOfMemory,
    "HOST_NOT_FOUND": FileNotFound,
    "HOST_IO_ERROR": InputOutputError,
    "FLT_ERR_OPEN": InputOutputError,
    "FLT_ERR_CREATE": InputOutputError,
    "FLT_ERR_WRITE": InputOutputError,
    "FLT_ERR_FORMAT": NotAClipboardFile,
    "HOST_DAMAGED": DamagedFile,
    "FLT_ERR_READ": DamagedFile,
    "HOST_UNSUPPORTED": Unsupported,
    "FLT_ERR_COMPRESSION": Unsupported,
    "FLT_ERR_BPP": Unsupported,
    "HOST_TOO_LARGE": TooLarge,
    "HOST_STOPPED": Stopped,
    "HOST_MODULE_CONTRACT": ModuleError,
    "HOST_USAGE": UsageError,
    "FLT_ERR_NOFILE": UsageError,
}


def error_class(code):
    """The subclass of Error raised for the result code named `code`."""
    return _ERROR_CLASSES.get(code, Error)


class Picture:
    """A loaded picture. `mode` is Pillow's: "1" (black and white), "P"
    (palette; `palette` holds its (r, g, b) colours), "RGB", or "RGBA" for a
    picture with alpha. `data` holds the rows from the top, packed as
    Pillow's raw mode of the same name takes them: "1" one bit per pixel,
    rows padded to whole bytes, 1 for white; "P" one palette index per byte;
    "RGB" three bytes per pixel; "RGBA" four, alpha straight. `warnings`
    says what had to be guessed to read the file."""

    __slots__ = ("width", "height", "mode", "palette", "data", "bits_per_pixel", "more_pictures",
                 "warnings")

    def __init__(self, width, height, mode, palette, data, bits_per_pixel, more_pictures,
                 warnings=()):
        self.width = width
        self.height = height
        self.mode = mode
        self.palette = palette
        self.data = data
        self.bits_per_pixel = bits_per_pixel
        self.more_pictures = more_pictures
        self.warnings = list(warnings)

    @property
    def size(self):
        return self.width, self.height

    def __repr__(self):
        return f"<vexclip.Picture {self.width} x {self.height} {self.mode}>"


def _host():
    global _loaded
    with _lock:
        if _loaded is None:
            _loaded = _library.load_library()
        return _loaded


def module_path():
    """The file the module was loaded from."""
    library, handle = _host()
    return os.fsdecode(library.vexclip_host_module_path(handle))


def _result_name(library, code):
    name = ctypes.create_string_buffer(64)
    library.vexclip_host_result_name(code, name, len(name))
    return name.value.decode()


def _fail(library, code, message, path):
    name = _result_name(library, code)
    raise error_class(name)(name, message.value.decode(errors="replace"), path)


def info(path):
    """What the module reports of the picture in the clipboard file: a dict
    with the keys of `vexclip info --json`."""
    library, handle = _host()
    name = os.fsencode(path)
    described = _library.Info()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_describe(handle, name, name, ctypes.byref(described), message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    described_fields = _file_fields(path)
    described_fields.update({
        "layout": described.layout_name.decode(),
        "formatId": described.format_id,
        "width": described.width,
        "height": described.height,
        "bitsPerPixel": described.bits_per_pixel,
        "imageSize": described.image_size,
        "compression": described.compression.decode(errors="replace"),
        "rowOrder": described.row_order,
        "colorOrder": described.color_order,
    })
    warnings = _warnings(described)
    if warnings:
        described_fields["warnings"] = warnings
    return described_fields


def _file_fields(path):
    """The "file" of `vexclip info --json`: the name, each byte of it that is
    not UTF-8 as U+FFFD, and then also "fileBytes", the name's bytes in hex,
    so that the dict stays valid JSON and still finds the file."""
    raw = os.fsencode(path)
    text = raw.decode("utf-8", "surrogateescape")
    shown = "".join("\ufffd" if "\udc80" <= c <= "\udcff" else c for c in text)
    if shown == text:
        return {"file": text}
    return {"file": shown, "fileBytes": raw.hex()}


def _warnings(record):
    return record.warnings.decode(errors="replace").splitlines()[:record.warning_count]


_BLACK = (0, 0, 0)
_WHITE = (255, 255, 255)


def _pack_bits(rows, width, height, ones):
    """Rows of one index byte per pixel as Pillow's raw "1": `ones` maps an
    index byte to b"1" or b"0"."""
    padded = -width % 8
    out = bytearray()
    row_bytes = (width + 7) // 8
    for y in range(height):
        bits = rows[y * width:(y + 1) * width].translate(ones) + b"0" * padded
        out += int(bits, 2).to_bytes(row_bytes, "big")
    return bytes(out)


def load(path):
    """The first bitmap or text of the clipboard file, as a Picture."""
    library, handle = _host()
    name = os.fsencode(path)
    image = ctypes.POINTER(_library.Image)()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_load_image(handle, name, name, _library.LOAD_ALPHA, ctypes.byref(image),
                                           message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    try:
        loaded = image.contents
        header = loaded.header
        width, height, bits = header.width, header.height, header.bits_per_pixel
        pixels = ctypes.string_at(loaded.pixels, loaded.row_bytes * height)
        palette = [tuple(header.palette[i]) for i in range(header.palette_size)]
        more = bool(loaded.more_pictures)
        warnings = _warnings(loaded)
    finally:
        library.vexclip_host_free_image(image)
    if bits > 8:
        return Picture(width, height, "RGBA" if bits == 32 else "RGB", [], pixels, bits, more, warnings)
    if bits == 1 and set(palette) == {_BLACK, _WHITE}:
        ones = bytes.maketrans(b"\0\1", b"01" if palette[1] == _WHITE else b"10")
        return Picture(width, height, "1", [], _pack_bits(pixels, width, height, ones), bits, more,
                       warnings)
    return Picture(width, height, "P", palette, pixels, bits, more, warnings)


_MODE_BITS = {"1": 1, "L": 8, "P": 8, "RGB": 24, "RGBA": 24}


def save(path, width, height, mode, data, palette=None, bpp=None):
    """Writes a clipboard file of one bitmap.

    `mode` and `data` are as Picture has them, or "L" (one grey byte per
    pixel). `palette` is the list of (r, g, b) colours of mode "P". "RGBA"
    (straight alpha) is composited over white by the host library, as the
    vexclip command does. `bpp` is the depth written (1, 4, 8 or 24); by
    default the mode's own: 1 for "1", 8 for "L" and "P", 24 for "RGB" and
    "RGBA". Colours that do not fit the depth are
    approximated with a median-cut palette and error diffusion, as the
    vexclip command does. The file is replaced only once it is complete."""
    if mode not in _MODE_BITS:
        raise ValueError(f"mode {mode!r} cannot be saved; use one of 1, L, P, RGB, RGBA")
    if width <= 0 or height <= 0:
        raise ValueError(f"a picture of {width} x {height} pixels has no pixels")
    data = bytes(data)
    header = _library.Header(width=width, height=height)
    if mode == "1":
        row_bytes = (width + 7) // 8
        _expect(data, row_bytes * height, mode)
        rows = bytearray()
        for y in range(height):
            bits = int.from_bytes(data[y * row_bytes:(y + 1) * row_bytes], "big")
            text = format(bits, f"0{row_bytes * 8}b")[:width]
            rows += text.encode().translate(bytes.maketrans(b"01", b"\0\1"))
        pixels, colours, depth = bytes(rows), [_BLACK, _WHITE], 1
    elif mode == "L":
        _expect(data, width * height, mode)
        pixels, colours, depth = data, [(g, g, g) for g in range(256)], 8
    elif mode == "P":
        _expect(data, width * height, mode)
        if not palette:
            raise ValueError("mode P needs a palette")
        colours = [tuple(int(v) for v in c) for c in palette]
        if len(colours) > 256 or any(len(c) != 3 or not all(0 <= v <= 255 for v in c) for c in colours):
            raise ValueError("a palette is up to 256 (r, g, b) colours of 0 to 255")
        if data and max(data) >= len(colours):
            raise ValueError(f"a pixel's palette index is beyond the {len(colours)} colours of the palette")
        pixels, depth = data, 8
    elif mode == "RGBA":
        _expect(data, 4 * width * height, mode)
        pixels, colours, depth = data, [], 32
    else:
        _expect(data, 3 * width * height, mode)
        pixels, colours, depth = data, [], 24
    header.bits_per_pixel = depth
    header.palette_size = len(colours)
    for i, colour in enumerate(colours):
        header.palette[i][:] = colour
    bits = _MODE_BITS[mode] if bpp is None else int(bpp)
    if bits not in (1, 4, 8, 24):
        raise ValueError(f"cannot write {bits} bits per pixel; use 1, 4, 8 or 24")
    library, handle = _host()
    name = os.fsencode(path)
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_save(handle, name, name, ctypes.byref(header), pixels, bits,
                                     message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)


def _expect(data, length, mode):
    if len(data) != length:
        raise ValueError(f"mode {mode} data of {len(data)} bytes; the picture needs {length}")


def entries(path):
    """The entries of the clipboard file as `vexclip extract` would write
    them, without writing anything: a list of dicts with `index`, `format`,
    `name`, `storedName`, `length`, `offset`, `output` (the file name it would
    get, or None) and `notes`."""
    library, handle = _host()
    name = os.fsencode(path)
    text = ctypes.c_void_p()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_entries(handle, name, name, ctypes.byref(text), message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    try:
        manifest = json.loads(ctypes.string_at(text.value).decode())
    finally:
        library.vexclip_host_free_text(text)
    return manifest["entries"]


def extract(path, folder, raw=False, force=False):
    """Writes every entry of the clipboard file into `folder` (made; one that
    exists is refused unless `force`) as `vexclip extract` does, with
    manifest.json; `raw` also writes every entry's stored bytes under raw/.
    Returns the manifest as a dict. An entry that could not be read is noted
    there and its stored bytes written; it raises nothing."""
    library, handle = _host()
    name = os.fsencode(path)
    flags = (_library.EXTRACT_RAW if raw else 0) | (_library.EXTRACT_FORCE if force else 0)
    damaged = ctypes.c_int32()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_extract(handle, name, name, os.fsencode(folder), flags,
                                        ctypes.byref(damaged), message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    with open(os.path.join(folder, "manifest.json"), encoding="utf-8") as manifest:
        return json.load(manifest)
