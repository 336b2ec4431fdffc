#pragma once

// The BMP codec, part of the core: the loadable module and Image's load constructor and save
// need it and nothing else. tesselane/codecs/codecs.h reads and writes BMP through it beside
// the other formats.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "tesselane/codecs/options.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/threads.h"

namespace tesselane {

// Reads the BMP file at path into picture: a regular file a piece at a time, a stream (a FIFO,
// a device, /dev/stdin) whole once its first bytes show a BMP file. False on failure, picture's
// pixels then null, filling *failure with the reason ("no such file", "not a BMP file",
// "truncated pixel data", "unsupported compression 4", "picture too large: ..."). Prints
// nothing. options.maxPixels is checked on the header before anything is allocated;
// options.threads decode bands of rows in parallel (run-length pictures are decoded in order).
bool readBmpFile(const char* path, DecodedPicture& picture, Failure* failure,
                 const ReadOptions& options = {});

// The same rules for a file held in memory.
bool readBmpMemory(const uint8_t* data, size_t size, DecodedPicture& picture, Failure* failure,
                   const ReadOptions& options = {});

// The file writeBmpFile writes, in memory: uncompressed 24-bit, 40-byte info header,
// bottom-up, rows padded with zero bytes to a multiple of 4, bfOffBits 54, biClrUsed 0,
// the resolution of header. Alpha is not written. False (out untouched) when the file would
// pass the 4 GiB a BMP can describe or cannot be held in memory. threads pack rows in
// parallel.
bool encodeBmp(const Pixel* pixels, const FileHeader& header, std::vector<uint8_t>& out,
               Failure* failure = nullptr, Threads threads = {});

// Writes pixels (header.width x header.height, top row first) as encodeBmp lays them out,
// safely: a file at path is replaced atomically once the new one is complete and synced,
// keeping its permissions, ACL and extended attributes, and a symbolic link is followed to its
// target; a file the process may not write is refused ("permission denied (read-only file)"),
// and one it may write in a folder where it may not create one is written in place, which is
// not atomic; a device, FIFO or socket (/dev/stdout, /dev/null, ...) is written to as a
// stream; a folder or a link to nothing is refused. On any failure the result is false,
// filling *failure ("no space left on the device", "permission denied", ...); no partial file
// is left, and a file that was at path before is unchanged (but for a write in place that
// fails while writing).
bool writeBmpFile(const char* path, const Pixel* pixels, const FileHeader& header,
                  Failure* failure = nullptr, Threads threads = {});

}  // namespace tesselane
