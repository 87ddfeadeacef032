#pragma once
// Conversions of native failures into Python exceptions, each in one place:
// - framing errors: ProtocolError for a bad magic or a poisoned decoder, MessageTooLarge for the four
//   size limits, with the error's display text;
// - operating-system errors: the matching OSError subclass with "{strerror} (os error {errno})";
// - broken invariants: the InternalFailure exception (BaseException-derived) with the message.
// Client and remote-call failures have their own converter next to ClientRuntime, which owns the
// ClientError type; it raises the RemoteCallError family of exceptions.hpp.
#include <Python.h>

#include <string>
#include <string_view>

#include "velmora/core/frame_error.hpp"
#include "velmora/core/os_error.hpp"  // os_error_text: the text every OS failure is reported with

namespace velmora::py {

// Raises the exception for `error`: throws ErrorAlreadySet.
[[noreturn]] void raise_frame_error(const FrameError& error);

// The OSError subclass the interpreter associates with `code` (MemoryError for ENOMEM); OSError
// itself for codes without one of their own.
PyObject* os_error_type(int code);
// Raises os_error_type(code) with `text`, by default os_error_text(code): throws ErrorAlreadySet.
[[noreturn]] void raise_os_error(int code);
[[noreturn]] void raise_os_error(int code, std::string_view text);

// Turns the pending Python exception of a failed type creation into InternalFailure (thrown), as
// a type that cannot be created is a broken invariant.
[[noreturn]] void throw_type_creation_failure(const char* qualified_name);

// Sets the InternalFailure exception with `message` as its only argument, for the entry wrappers.
// Throws nothing but the forced unwind of a thread being ended (gil.hpp). Falls back to SystemError
// if the type itself cannot be created.
void set_internal_failure(std::string_view message);

}  // namespace velmora::py
