// Image's own file members, which read and write BMP through the BMP codec.

#include "tesselane/core/image.h"

#include <utility>

#include "tesselane/codecs/bmp.h"
#include "tesselane/codecs/detail/codec.h"
#include "tesselane/support/fatal.h"

namespace tesselane {
namespace {

// Reads path as BMP and returns the picture; otherwise a shortage of memory ends through
// failAllocating, and any other failure, a null path included, through failLoading.
DecodedPicture loadOrEnd(const char* path) {
    DecodedPicture picture;
    Failure failure;
    if (path != nullptr && readBmpFile(path, picture, &failure)) return picture;
    if (failure.kind == Failure::Kind::OutOfMemory) failAllocating();
    failLoading(path);
}

}  // namespace

Image::Image(const char* path) : Image(loadOrEnd(path)) {}

// Returns null with failure set when path is null, the BMP read fails or fromPicture fails;
// threads reaches the reader through ReadOptions.
std::unique_ptr<Image> Image::tryLoad(const char* path, Failure* failure, Threads threads) {
    if (path == nullptr) {
        fail(failure, Failure::Kind::Refused, "no file name");
        return nullptr;
    }
    ReadOptions options;
    options.threads = threads;
    DecodedPicture picture;
    if (!readBmpFile(path, picture, failure, options)) return nullptr;
    return fromPicture(std::move(picture), failure);
}

bool Image::save(const char* path, Failure* failure, Threads threads) {
    if (path == nullptr) return fail(failure, Failure::Kind::Refused, "no file name");
    // The header comes from the image before writing, and bitmap takes it afterwards whether or
    // not the write succeeded.
    const FileHeader written = codec::bmpHeader(*this);
    const bool ok = writeBmpFile(path, pixels.get(), written, failure, threads);
    bitmap = written;
    return ok;
}

}  // namespace tesselane
