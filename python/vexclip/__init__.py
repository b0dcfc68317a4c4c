"""Windows clipboard files (.clp) through the vexclip module.

info(path) describes a file as `vexclip info --json` does; load(path) gives
its first bitmap or text as `vexclip convert` would write it, and
load(path, n) picture n of picture_count(path); text(path) its text as
`vexclip text` writes it; save(...) writes a clipboard file of one bitmap.
`import vexclip.pillow` lets PIL.Image open and save clipboard files.
"""

import ctypes
import json
import errno
import os
import stat
import threading

from . import _library

__all__ = ["Error", "OutOfMemory", "FileNotFound", "InputOutputError", "PermissionDenied",
           "IsADirectory", "NotAClipboardFile",
           "DamagedFile", "Unsupported", "TooLarge", "Stopped", "ModuleError", "UsageError",
           "LibraryNotFound", "Picture", "info", "load", "picture_count", "text", "save",
           "entries", "extract"]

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


class PermissionDenied(InputOutputError, PermissionError):
    """The file, or the folder it is to be written in, may not be read or
    written (HOST_IO_ERROR, FLT_ERR_OPEN, FLT_ERR_CREATE)."""

    def __init__(self, code, message, filename=None):
        super().__init__(code, message, filename)
        self.errno = errno.EACCES


class IsADirectory(InputOutputError, IsADirectoryError):
    """The path names a folder, not a file."""

    def __init__(self, code, message, filename=None):
        super().__init__(code, message, filename)
        self.errno = errno.EISDIR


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
    says what had to be guessed to read the file. `dpi` is the (x, y)
    resolution the bitmap stores, in dots per inch, or None when it stores
    none (a text, a device bitmap, resolution fields of 0)."""

    __slots__ = ("width", "height", "mode", "palette", "data", "bits_per_pixel", "more_pictures",
                 "warnings", "dpi")

    def __init__(self, width, height, mode, palette, data, bits_per_pixel, more_pictures,
                 warnings=(), dpi=None):
        self.width = width
        self.height = height
        self.mode = mode
        self.palette = palette
        self.data = data
        self.bits_per_pixel = bits_per_pixel
        self.more_pictures = more_pictures
        self.warnings = list(warnings)
        self.dpi = dpi

    @property
    def size(self):
        return self.width, self.height

    def __repr__(self):
        return f"<vexclip.Picture {self.width} x {self.height} {self.mode}>"


# (max_image_bytes, ANSI, OEM, dpi, width, metafile flags): a handle opened
# with them (0: the default)
_opened = {}


def _code_pages(codepage):
    """(ANSI, OEM) from an ANSI code page, "ANSI[,OEM]" or (ANSI, OEM); OEM 0
    is the one that Windows pairs with ANSI."""
    if codepage is None:
        return None
    if isinstance(codepage, int):
        parts = [codepage]
    elif isinstance(codepage, str):
        parts = codepage.split(",")
    else:
        parts = list(codepage)
    try:
        numbers = [int(part) for part in parts]
    except (TypeError, ValueError):
        numbers = []
    # The library takes 32-bit code pages; ctypes would wrap larger numbers.
    if len(numbers) not in (1, 2) or not all(0 <= n < 2**32 for n in numbers):
        raise ValueError(f"codepage must be ANSI or (ANSI, OEM), not {codepage!r}")
    return numbers[0], numbers[1] if len(numbers) == 2 else 0


def _metafile_options(dpi, width, background, antialias):
    """(dpi, width, flags) for the library from the keyword arguments, or
    None for the defaults."""
    if background not in ("white", "none"):
        raise ValueError(f"background must be 'white' or 'none', not {background!r}")
    if dpi is not None and width is not None:
        raise ValueError("give dpi or width, not both")
    if dpi is None and width is None and background == "white" and not antialias:
        return None
    flags = (_library.HOST_METAFILE_TRANSPARENT if background == "none" else 0) | \
        (_library.HOST_METAFILE_ANTIALIAS if antialias else 0)
    return float(dpi or 0), int(width or 0), flags


def _host(max_image_bytes=None, codepage=None, metafile=None):
    """(the library, a handle of the module); with `max_image_bytes`, one
    whose pictures may take at most that many bytes at their stored depth
    (the default is the library's, 256 MiB); with `codepage`, one that reads
    text in those code pages rather than those of each file's CF_LOCALE; with
    `metafile` (_metafile_options), one that draws metafiles so."""
    global _loaded
    pages = _code_pages(codepage)
    limit = 0
    if max_image_bytes is not None:
        limit = int(max_image_bytes)
        if not 0 < limit < 2**64:
            raise ValueError(f"max_image_bytes must be positive and below 2**64, "
                             f"not {max_image_bytes!r}")
    with _lock:
        if _loaded is None:
            _loaded = _library.load_library()
        if max_image_bytes is None and pages is None and metafile is None:
            return _loaded
        key = (limit, *(pages or (0, 0)), *(metafile or (0.0, 0, 0)))
        if key not in _opened:
            _opened[key] = _library.open_with(_loaded[0], *key)
        return _loaded[0], _opened[key]


def module_path():
    """The file the module was loaded from."""
    library, handle = _host()
    return os.fsdecode(library.vexclip_host_module_path(handle))


def _result_name(library, code):
    name = ctypes.create_string_buffer(64)
    library.vexclip_host_result_name(code, name, len(name))
    return name.value.decode()


# The codes of a file that could not be opened, read, created or written;
# which of Python's OSError kinds it is, the file system tells. A folder
# also reads as no clipboard file or as one cut short.
_FILE_CODES = {"HOST_IO_ERROR", "HOST_NOT_FOUND", "FLT_ERR_OPEN", "FLT_ERR_CREATE",
               "FLT_ERR_WRITE"}
_FOLDER_CODES = _FILE_CODES | {"FLT_ERR_READ", "FLT_ERR_FORMAT"}


def _file_error_class(name, path, writing):
    if name not in _FOLDER_CODES or isinstance(path, int):
        return None
    try:
        if os.path.isdir(path):
            return IsADirectory
        if name not in _FILE_CODES:
            return None
        if writing:
            folder = os.path.dirname(os.path.abspath(path))
            if not stat.S_ISDIR(os.stat(folder).st_mode):
                return None
            return None if os.access(folder, os.W_OK | os.X_OK) else PermissionDenied
        with open(path, "rb"):
            return None
    except FileNotFoundError:
        return FileNotFound
    except PermissionError:
        return PermissionDenied
    except (OSError, ValueError):
        return None


def _fail(library, code, message, path, writing=False):
    name = _result_name(library, code)
    kind = _file_error_class(name, path, writing) or error_class(name)
    raise kind(name, message.value.decode(errors="replace"), path)


def info(path, max_image_bytes=None, codepage=None, dpi=None, width=None, background="white",
         antialias=False):
    """What the module reports of the picture in the clipboard file: a dict
    with the keys of `vexclip info --json`. `max_image_bytes` is as for
    load(); a picture rewritten for the module is held to it. `codepage` (an
    ANSI code page, "ANSI,OEM" or (ANSI, OEM)) replaces the code pages of the
    file's CF_LOCALE, as --codepage does. A metafile picture is described at
    the size it is drawn at (dpi, width: as for load)."""
    library, handle = _host(max_image_bytes, codepage,
                            _metafile_options(dpi, width, background, antialias))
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


def picture_count(path):
    """How many pictures the clipboard file holds (at least 1): the module
    delivers each of its CF_TEXT and CF_DIB entries in turn."""
    library, _ = _host()
    name = os.fsencode(path)
    count = ctypes.c_int32()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_picture_count(name, name, ctypes.byref(count), message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    return count.value


def text(path):
    """The text of the clipboard file as `vexclip text` writes it (a str):
    CF_UNICODETEXT, else CF_TEXT (in the ANSI code page of its CF_LOCALE,
    else 1252), else CF_OEMTEXT (in its OEM code page, else 437), up to the
    first NUL, line ends as stored. A file without text
    raises Unsupported."""
    library, _ = _host()
    name = os.fsencode(path)
    pointer = ctypes.c_void_p()
    length = ctypes.c_size_t()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_text(name, name, ctypes.byref(pointer), ctypes.byref(length), None,
                                     message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    try:
        return ctypes.string_at(pointer, length.value).decode("utf-8")
    finally:
        library.vexclip_host_free_text(pointer)


def load(path, picture=0, max_image_bytes=None, codepage=None, dpi=None, width=None,
         background="white", antialias=False):
    """Picture `picture` (0 to picture_count(path) - 1; 0 is the first bitmap
    or text, what `vexclip convert` writes) of the clipboard file, as a
    Picture. A picture that would take more than `max_image_bytes` bytes at
    the depth the file stores it (default 256 MiB) raises vexclip.Error
    (HOST_TOO_LARGE) before anything is allocated for it, as `vexclip
    convert --max-image-bytes` does. Its text is read in the code pages of
    the file's CF_LOCALE, or in `codepage` (as for info). A metafile
    (CF_ENHMETAFILE, else CF_METAFILEPICT) is drawn at `dpi` (default 96) or
    `width` pixels wide, on white or, with background="none", transparent
    (mode RGBA); antialias=True smooths it, as the command's options do."""
    library, handle = _host(max_image_bytes, codepage,
                            _metafile_options(dpi, width, background, antialias))
    name = os.fsencode(path)
    image = ctypes.POINTER(_library.Image)()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    if not 0 <= picture < 2**31:  # the library's index is 32-bit
        raise ValueError(f"there is no picture {picture}")
    code = library.vexclip_host_load_picture_image(handle, name, name, int(picture),
                                                   _library.LOAD_ALPHA, ctypes.byref(image),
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
    dpi = _dpi(library, name, path, picture)
    if bits > 8:
        return Picture(width, height, "RGBA" if bits == 32 else "RGB", [], pixels, bits, more,
                       warnings, dpi)
    if bits == 1 and set(palette) == {_BLACK, _WHITE}:
        ones = bytes.maketrans(b"\0\1", b"01" if palette[1] == _WHITE else b"10")
        return Picture(width, height, "1", [], _pack_bits(pixels, width, height, ones), bits, more,
                       warnings, dpi)
    return Picture(width, height, "P", palette, pixels, bits, more, warnings, dpi)


def _dpi(library, name, path, picture):
    """The resolution picture `picture` stores, in dots per inch; None for none."""
    x, y = ctypes.c_int32(), ctypes.c_int32()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_resolution(name, name, int(picture), ctypes.byref(x),
                                           ctypes.byref(y), message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path)
    if x.value <= 0 or y.value <= 0:
        return None
    return x.value / _INCHES_PER_METRE, y.value / _INCHES_PER_METRE


_MODE_BITS = {"1": 1, "L": 8, "P": 8, "RGB": 24, "RGBA": 24}
_INCHES_PER_METRE = 1 / 0.0254


def save(path, width, height, mode, data, palette=None, bpp=None, dpi=None):
    """Writes a clipboard file of one bitmap.

    `mode` and `data` are as Picture has them (every mode load returns), or
    "L" (one grey byte per pixel). "RGBA" is composited over white, since
    the bitmap has no alpha. `palette` is the list of (r, g, b) colours of
    mode "P". `bpp` is the depth written (1, 4, 8 or 24); by default the
    mode's own: 1 for "1", 8 for "L" and "P", 24 for "RGB" and "RGBA".
    Colours that do not fit the depth are approximated with a median-cut
    palette and error diffusion, as the vexclip command does. `dpi`, an
    (x, y) pair of dots per inch, goes into the bitmap's resolution fields.
    The file is replaced only once it is complete."""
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
    x_pels, y_pels = _pels_per_metre(dpi)
    library, handle = _host()
    name = os.fsencode(path)
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_save_at_resolution(handle, name, name, ctypes.byref(header), pixels,
                                                   bits, x_pels, y_pels, message, len(message))
    if code != _library.HOST_OK:
        _fail(library, code, message, path, writing=True)


def _pels_per_metre(dpi):
    if dpi is None:
        return 0, 0
    x, y = dpi
    pels = tuple(round(float(v) * _INCHES_PER_METRE) for v in (x, y))
    if not all(0 <= v <= 0x7FFFFFFF for v in pels):
        raise ValueError(f"a resolution of {x} x {y} dots per inch cannot be stored")
    return pels


def _expect(data, length, mode):
    if len(data) != length:
        raise ValueError(f"mode {mode} data of {len(data)} bytes; the picture needs {length}")


def entries(path):
    """The entries of the clipboard file as `vexclip extract` would write
    them, without writing anything: a list of dicts with `index`, `format`,
    `name`, `storedName`, `length`, `offset`, `output` (the file name it would
    get, or None) and `notes`. No picture is drawn: a bitmap's `output` is its
    PNG, though extract() writes one that cannot be drawn as NN-NAME.bin."""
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


def extract(path, folder, raw=False, force=False, draw=False, dpi=None, width=None,
            background="white", antialias=False, max_image_bytes=None):
    """Writes every entry of the clipboard file into `folder` (made; one that
    exists is refused unless `force`) as `vexclip extract` does, with
    manifest.json; `raw` also writes every entry's stored bytes under raw/,
    `draw` each metafile's picture as NN-NAME.png beside it (dpi, width: as
    for load; `max_image_bytes` as for load, for every picture drawn). Returns
    the manifest as a dict. An entry that could not be read is noted there and
    its stored bytes written; it raises nothing."""
    library, handle = _host(max_image_bytes=max_image_bytes,
                            metafile=_metafile_options(dpi, width, background, antialias))
    name = os.fsencode(path)
    flags = (_library.EXTRACT_RAW if raw else 0) | (_library.EXTRACT_FORCE if force else 0) | \
        (_library.HOST_EXTRACT_DRAW if draw else 0)
    damaged = ctypes.c_int32()
    message = ctypes.create_string_buffer(_library.MESSAGE_SIZE)
    code = library.vexclip_host_extract(handle, name, name, os.fsencode(folder), flags,
                                        ctypes.byref(damaged), message, len(message))
    if code != _library.HOST_OK:
        # The file was read, so the folder is what could not be made.
        result = _result_name(library, code)
        if _file_error_class(result, path, False) is None and \
                _file_error_class(result, folder, True) is not None:
            _fail(library, code, message, folder, writing=True)
        _fail(library, code, message, path)
    with open(os.path.join(os.fsencode(folder), b"manifest.json"), encoding="utf-8") as manifest:
        return json.load(manifest)
