"""The raw buffer protocol from Python, to see data addresses and to make requests memoryview cannot."""
import ctypes

PyBUF_SIMPLE = 0
PyBUF_WRITABLE = 0x0001


class Py_buffer(ctypes.Structure):
    _fields_ = [
        ("buf", ctypes.c_void_p),
        ("obj", ctypes.c_void_p),
        ("len", ctypes.c_ssize_t),
        ("itemsize", ctypes.c_ssize_t),
        ("readonly", ctypes.c_int),
        ("ndim", ctypes.c_int),
        ("format", ctypes.c_char_p),
        ("shape", ctypes.c_void_p),
        ("strides", ctypes.c_void_p),
        ("suboffsets", ctypes.c_void_p),
        ("internal", ctypes.c_void_p),
    ]


_get = ctypes.pythonapi.PyObject_GetBuffer
_get.argtypes = [ctypes.py_object, ctypes.POINTER(Py_buffer), ctypes.c_int]
_get.restype = ctypes.c_int
_release = ctypes.pythonapi.PyBuffer_Release
_release.argtypes = [ctypes.POINTER(Py_buffer)]
_release.restype = None


def request(obj, flags=PyBUF_SIMPLE):
    """Requests a buffer with `flags` and releases it again; raises what the export raises."""
    view = Py_buffer()
    _get(obj, ctypes.byref(view), flags)  # ctypes.pythonapi re-raises the exception it sets
    try:
        return view.buf or 0, view.len
    finally:
        _release(ctypes.byref(view))


def address(obj):
    return request(obj)[0]
