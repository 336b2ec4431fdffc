#pragma once

// How the tool names what it reads and writes, as ImageMagick's users expect:
// - an output's format comes from a "FORMAT:" prefix ("png:out.dat", "bmp:-") or else from the
//   extension, in any case ("out.JPG"); a name without an extension is written as BMP. An
//   extension or prefix the tool cannot write is refused before any work.
// - "-" reads standard input, or writes standard output (BMP unless a prefix says otherwise).
// - an input's format is told by its bytes; a prefix on an input ("jpg:-") is taken off and
//   otherwise passed over.
// A prefix is the text before the first ':' when it is a format name the tool knows (bmp, png,
// jpg, jpeg, jpe, webp, gif, tif, tiff, heic, heif, hif, avif, any case); any other text
// before a ':' is part of the file name.
// A format whose codec the build lacks (tesselane/codecs/codecs.h says which) is refused, with
// the formats the tool has.

#include <memory>
#include <string>

#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"

namespace tesselane::tool {

// "bmp, png, jpg (or jpeg), webp, tiff, heif, avif": what this build of the tool writes, as an
// output's extension names it.
std::string writableNames();

// Where an output goes and in which format.
struct OutputSpec {
    std::string path;  // empty for standard output
    FileFormat format = FileFormat::Bmp;
};

// The output argument's place and format; false, with a reason that names the formats the tool
// writes, for an extension or prefix it cannot write.
bool parseOutput(const std::string& argument, OutputSpec& spec, std::string* why);

// The input argument without a format prefix: the path, or "-" for standard input.
std::string inputPath(const std::string& argument);

// How an argument is named in messages: itself, or "standard input" / "standard output".
std::string describeInput(const std::string& argument);
std::string describeOutput(const OutputSpec& spec);

// Reads the picture an input argument names; null, with the reason, when it cannot.
// maxPixels bounds the pictures read (see tesselane::ReadOptions); threads read BMP rows.
std::unique_ptr<Image> loadPicture(const std::string& argument, std::string* why,
                                   int64_t maxPixels = INT32_MAX, Threads threads = {});

// Writes image where spec says: a file through the library's safe writing, standard output
// once the whole file is encoded. False, with the reason, when it cannot.
bool savePicture(Image& image, const OutputSpec& spec, const WriteOptions& options,
                 std::string* why);

}  // namespace tesselane::tool
