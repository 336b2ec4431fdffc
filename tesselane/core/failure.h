#pragma once

// The one way the library reports a failure without ending the process. Every try-function
// (tryCreate, tryScaleImage, readPicture, writeBmpFile, ...) returns null or false and, when
// its Failure* argument is not null, fills the Failure with what went wrong; on success it
// leaves the Failure as it was. Reasons are short, lower case, in the user's words ("no such
// file", "not enough memory for a 8000x8000 picture", "a turn goes by 90, 180 or 270 degrees")
// and never name the function that failed: callers prefix what they were doing.

#include <cstdint>
#include <string>

namespace tesselane {

struct Failure {
    enum class Kind : int32_t {
        None,         // nothing has failed
        Refused,      // the arguments, or the size of the picture they would make
        OutOfMemory,  // memory for a picture or for working memory could not be had
        System,       // the system refused to read or write a file: error is its errno value
        Content,      // a file's bytes are not a picture that can be read
    };

    Kind kind = Kind::None;
    // The errno value behind a System failure (ENOENT, EACCES, ENOSPC, ...), else 0.
    int error = 0;
    std::string reason;
};

// Fills *failure (when failure is not null) and returns false, for `return fail(...)` in a
// function that answers with a bool. Never throws: a reason that cannot be copied for want of
// memory is left empty, the kind still set.
bool fail(Failure* failure, Failure::Kind kind, const char* reason) noexcept;

// A System failure for the errno value error, with the library's words for it. reading tells
// what was being done, as a few values read differently then: ENOENT is "no such file" when
// reading and "no such folder" when writing.
bool failSystem(Failure* failure, int error, bool reading) noexcept;

// An OutOfMemory failure: "not enough memory for a WxH picture".
bool failOutOfMemory(Failure* failure, int64_t width, int64_t height) noexcept;

// The library's words for an errno value, the same in every message: "no such file" (reading)
// or "no such folder" (writing), "permission denied", "is a folder", "no space left on the
// device", ...; the system's own text, lower-cased, for values without words of ours.
std::string errorWords(int error, bool reading);

}  // namespace tesselane
