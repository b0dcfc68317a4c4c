"""Finding libvexclip-host.so.0 and declaring the calls of vexclip/vexclip_host.h."""

import ctypes
import os
import sysconfig

LIBRARY_NAME = "libvexclip-host.so.0"  # the SONAME: the runtime package has no other name
MESSAGE_SIZE = 1024  # VEXCLIP_HOST_MESSAGE_SIZE
HOST_OK = 0
HOST_FAILED = 1
HOST_ERR_NO_MEMORY = 2
HOST_ERR_IO = 3
HOST_ERR_NOT_FOUND = 4
HOST_ERR_UNSUPPORTED = 5
HOST_ERR_DAMAGED = 6
HOST_ERR_TOO_LARGE = 7
HOST_ERR_STOPPED = 8
HOST_ERR_MODULE = 9
HOST_ERR_USAGE = 10
LOAD_ALPHA = 0x1


class Info(ctypes.Structure):
    _fields_ = [
        ("layout", ctypes.c_uint32),
        ("layout_name", ctypes.c_char * 16),
        ("format_id", ctypes.c_uint32),
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bits_per_pixel", ctypes.c_int32),
        ("image_size", ctypes.c_int32),
        ("compression", ctypes.c_char * 20),
        ("row_order", ctypes.c_int32),
        ("color_order", ctypes.c_int32),
        ("alpha", ctypes.c_int32),
        ("warning_count", ctypes.c_int32),
        ("warnings", ctypes.c_char * MESSAGE_SIZE),
    ]


class Options(ctypes.Structure):
    """vexclip_host_options."""
    _fields_ = [
        ("max_image_bytes", ctypes.c_uint64),
        ("ansi_code_page", ctypes.c_uint32),
        ("oem_code_page", ctypes.c_uint32),
        ("metafile_dpi", ctypes.c_double),
        ("metafile_width", ctypes.c_uint32),
        ("metafile_flags", ctypes.c_uint32),
    ]


HOST_METAFILE_TRANSPARENT = 0x1
HOST_METAFILE_ANTIALIAS = 0x2
HOST_EXTRACT_DRAW = 0x4


class Header(ctypes.Structure):
    _fields_ = [
        ("width", ctypes.c_int32),
        ("height", ctypes.c_int32),
        ("bits_per_pixel", ctypes.c_int32),
        ("palette_size", ctypes.c_int32),
        ("palette", (ctypes.c_uint8 * 3) * 256),
    ]


class Image(ctypes.Structure):
    _fields_ = [
        ("header", Header),
        ("more_pictures", ctypes.c_int),
        ("row_bytes", ctypes.c_size_t),
        ("pixels", ctypes.POINTER(ctypes.c_uint8)),
        ("warning_count", ctypes.c_int32),
        ("warnings", ctypes.c_char * MESSAGE_SIZE),
    ]


class LibraryNotFound(OSError):
    """No libvexclip-host.so.0, or no module, could be loaded."""


def _prefix_folders():
    """The library folders of the prefix the package is installed in
    (PREFIX/lib/pythonX.Y/site-packages/vexclip, or PREFIX/local/lib/...:
    PREFIX/lib/MULTIARCH and PREFIX/lib), where the same prefix's
    `cmake --install` puts the library;
    none when the package is not in a site-packages folder (the source tree,
    pip --target)."""
    package = os.path.dirname(os.path.realpath(__file__))
    site = os.path.dirname(package)
    if os.path.basename(site) not in ("site-packages", "dist-packages"):
        return []
    prefix = os.path.dirname(os.path.dirname(os.path.dirname(site)))
    # Debian's pip puts `--prefix P` packages under P/local.
    prefixes = [prefix] + ([os.path.dirname(prefix)] if os.path.basename(prefix) == "local" else [])
    multiarch = sysconfig.get_config_var("MULTIARCH")
    folders = []
    for each in prefixes:
        if multiarch:
            folders.append(os.path.join(each, "lib", multiarch))
        folders.append(os.path.join(each, "lib"))
    return folders


def candidates():
    """The places looked at for the library, in order.

    Beside the module that VEXCLIP_MODULE names when it is set (a bare file
    name there means the system's search, never the current directory);
    otherwise the library folders of the prefix the package is installed
    in, the system's library search by name, then the library directories of
    the usual install prefixes."""
    module = os.environ.get("VEXCLIP_MODULE")
    if module:
        folder = os.path.dirname(module)
        return [os.path.join(folder, LIBRARY_NAME) if folder else LIBRARY_NAME]
    found = [os.path.join(folder, LIBRARY_NAME) for folder in _prefix_folders()]
    found.append(LIBRARY_NAME)
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in ("/usr/local", "/usr"):
        if multiarch:
            found.append(os.path.join(prefix, "lib", multiarch, LIBRARY_NAME))
        found.append(os.path.join(prefix, "lib", LIBRARY_NAME))
    return list(dict.fromkeys(found))


EXTRACT_RAW = 0x1
EXTRACT_FORCE = 0x2


def _declare(library):
    c = ctypes
    library.vexclip_host_open.restype = c.c_void_p
    library.vexclip_host_open.argtypes = [c.c_char_p, c.c_char_p, c.c_size_t]
    library.vexclip_host_open_with.restype = c.c_void_p
    library.vexclip_host_open_with.argtypes = [c.c_char_p, c.POINTER(Options), c.c_char_p,
                                               c.c_size_t]
    library.vexclip_host_close.restype = None
    library.vexclip_host_open_with.restype = c.c_void_p
    library.vexclip_host_open_with.argtypes = [c.c_char_p, c.POINTER(Options), c.c_char_p,
                                               c.c_size_t]
    library.vexclip_host_close.argtypes = [c.c_void_p]
    library.vexclip_host_module_path.restype = c.c_char_p
    library.vexclip_host_module_path.argtypes = [c.c_void_p]
    library.vexclip_host_describe.restype = c.c_int32
    library.vexclip_host_describe.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.POINTER(Info), c.c_char_p, c.c_size_t]
    library.vexclip_host_load_image.restype = c.c_int32
    library.vexclip_host_load_image.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.c_uint32, c.POINTER(c.POINTER(Image)), c.c_char_p,
        c.c_size_t]
    library.vexclip_host_free_image.restype = None
    library.vexclip_host_free_image.argtypes = [c.POINTER(Image)]
    library.vexclip_host_save.restype = c.c_int32
    library.vexclip_host_save.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.POINTER(Header), c.c_char_p, c.c_int32,
        c.c_char_p, c.c_size_t]
    library.vexclip_host_picture_count.restype = c.c_int32
    library.vexclip_host_picture_count.argtypes = [
        c.c_char_p, c.c_char_p, c.POINTER(c.c_int32), c.c_char_p, c.c_size_t]
    library.vexclip_host_resolution.restype = c.c_int32
    library.vexclip_host_resolution.argtypes = [
        c.c_char_p, c.c_char_p, c.c_int32, c.POINTER(c.c_int32), c.POINTER(c.c_int32), c.c_char_p,
        c.c_size_t]
    library.vexclip_host_load_picture_image.restype = c.c_int32
    library.vexclip_host_load_picture_image.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.c_int32, c.c_uint32, c.POINTER(c.POINTER(Image)),
        c.c_char_p, c.c_size_t]
    library.vexclip_host_save_at_resolution.restype = c.c_int32
    library.vexclip_host_save_at_resolution.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.POINTER(Header), c.c_char_p, c.c_int32, c.c_int32,
        c.c_int32, c.c_char_p, c.c_size_t]
    library.vexclip_host_text.restype = c.c_int32
    library.vexclip_host_text.argtypes = [
        c.c_char_p, c.c_char_p, c.POINTER(c.c_void_p), c.POINTER(c.c_size_t),
        c.POINTER(c.c_size_t), c.c_char_p, c.c_size_t]
    library.vexclip_host_result_name.restype = c.c_size_t
    library.vexclip_host_result_name.argtypes = [c.c_int32, c.c_char_p, c.c_size_t]
    library.vexclip_host_strerror.restype = c.c_char_p
    library.vexclip_host_strerror.argtypes = [c.c_int32]
    library.vexclip_host_extract.restype = c.c_int32
    library.vexclip_host_extract.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.c_char_p, c.c_uint32, c.POINTER(c.c_int32),
        c.c_char_p, c.c_size_t]
    library.vexclip_host_entries.restype = c.c_int32
    library.vexclip_host_entries.argtypes = [
        c.c_void_p, c.c_char_p, c.c_char_p, c.POINTER(c.c_void_p), c.c_char_p, c.c_size_t]
    library.vexclip_host_free_text.restype = None
    library.vexclip_host_free_text.argtypes = [c.c_void_p]


def open_with(library, max_image_bytes=0, ansi=0, oem=0, dpi=0.0, width=0, flags=0):
    """A handle of the module opened with these options (0: the default):
    pictures of at most `max_image_bytes` bytes at their stored depth, text
    in code pages `ansi` and `oem`, metafiles drawn at `dpi` or `width` with
    HOST_METAFILE_* `flags`. Raises ValueError with the library's reason for
    options it does not take."""
    message = ctypes.create_string_buffer(MESSAGE_SIZE)
    options = Options(max_image_bytes=max_image_bytes, ansi_code_page=ansi, oem_code_page=oem,
                      metafile_dpi=dpi, metafile_width=width, metafile_flags=flags)
    handle = library.vexclip_host_open_with(None, ctypes.byref(options), message, MESSAGE_SIZE)
    if not handle:
        raise ValueError(message.value.decode(errors="replace"))
    return handle


def load_library():
    """Returns (the library, the loaded module's handle); raises LibraryNotFound
    naming every place tried."""
    tried = []
    for candidate in candidates():
        if os.sep in candidate and not os.path.exists(candidate):
            tried.append(f"{candidate} (no such file)")
            continue
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        _declare(library)
        message = ctypes.create_string_buffer(MESSAGE_SIZE)
        handle = library.vexclip_host_open(None, message, MESSAGE_SIZE)
        if not handle:
            raise LibraryNotFound(
                f"{candidate} was loaded, but the vexclip module was not: "
                f"{message.value.decode(errors='replace')}")
        return library, handle
    raise LibraryNotFound(
        f"{LIBRARY_NAME} was not found; tried: " + "; ".join(tried) +
        ". Install vexclip, or set VEXCLIP_MODULE to the path of libvexclip.so "
        f"with {LIBRARY_NAME} beside it")
