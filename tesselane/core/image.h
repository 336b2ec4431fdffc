#pragma once

// Rules shared by every operation of the library:
// - An Image is a row-major array of RGBA pixels: pixel (x, y), x the column from the left
//   and y the row from the top, is pixels[x + y * width].
// - A blank image is transparent white, every pixel (255, 255, 255, 0); pixels that an
//   operation building a new picture does not write keep that value.
// - Operations that adjust a picture rewrite its pixels in place and return nothing;
//   operations that build a new picture return it as a std::unique_ptr the caller owns, with
//   sampleMode Nearest.
// - A size the library cannot build (width or height below 1, a pixel count beyond int32_t,
//   memory exhausted) prints "Error allocating image." on standard output and ends the
//   process with exit code -1. Callers that must not end use the try-variants: each returns
//   null (or false) instead, filling its Failure (tesselane/core/failure.h) when it is given
//   one ("not enough memory for a 8000x8000 picture"), and leaves its operands as they were.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/core/failure.h"
#include "tesselane/core/pixel.h"
#include "tesselane/core/threads.h"

namespace tesselane {

// The staging record of an Image: the header values of the file it was last read from or
// written to. It holds no pixels; an Image's pixels are its only copy of the picture.
struct FileHeader {
    int32_t width = 1;
    int32_t height = 1;
    int32_t bitDepth = 24;  // 32 for a picture read with alpha
    int32_t xPixelsPerMeter = 3780;
    int32_t yPixelsPerMeter = 3780;
};

// What a file says about its picture beside the pixels, kept so that a file written from the
// picture can say it again: its colour profile, EXIF and XMP as stored, and how its rows are to
// be turned to show it upright. Empty for a picture no file gave.
struct Metadata {
    std::vector<uint8_t> iccProfile;  // an ICC profile, as stored
    // EXIF as a TIFF structure, "II*\0" or "MM\0*" first (a JPEG's "Exif\0\0" is not kept).
    std::vector<uint8_t> exif;
    std::string xmp;  // an XMP packet, as stored
    // The EXIF orientation, 1 to 8: 1 when the stored rows are upright (or the file says
    // nothing), 6 when the picture must be turned 90 degrees clockwise to show upright, ...
    int32_t orientation = 1;

    bool empty() const { return iccProfile.empty() && exif.empty() && xmp.empty(); }
};

// A picture a codec decoded: header.width x header.height pixels, top row first, the header
// values of its file and what else the file said of it.
struct DecodedPicture {
    FileHeader header;
    PixelArray pixels;
    Metadata metadata;
};

// A picture's width and height, each at most 2^31 so that their product fits in 64 bits:
// what a caller may check before asking for a new picture.
struct ImageSize {
    int64_t width;
    int64_t height;
};

// How Image::sample reads between pixels.
enum SampleMode : int32_t { Nearest = 0, Bilinear = 1, Gaussian5x5 = 2 };

struct Image {
    PixelArray pixels;
    int32_t width;
    int32_t height;
    int32_t pixelCount;
    int32_t sampleMode;  // a SampleMode; any other value makes sample() opaque black
    FileHeader bitmap;   // header values of the file last loaded or saved
    Metadata metadata;   // what the file it was read from said beside the pixels

    // Whether the alpha channel means something: the picture was read from a file that
    // carries alpha (bitmap.bitDepth 32) or an operation made it so. A picture read from a file
    // without alpha holds alpha 0 in every pixel, which is no transparency; writers and
    // front ends show such a picture opaque.
    bool hasAlpha() const { return bitmap.bitDepth == 32; }

    // Blank image of width x height, every pixel (255, 255, 255, 0).
    Image(int32_t width, int32_t height);

    // Tag for the constructor below.
    struct Unfilled {};
    // Image of width x height whose pixel values are unset, for operations that write every
    // pixel before anything reads it. Sizes fail as in the blank constructor.
    Image(int32_t width, int32_t height, Unfilled);

    // Loads a BMP file. A file that cannot be loaded prints "Error loading image: " and the
    // path on standard output and ends the process with exit code -1. A 24-bit file loads
    // with alpha 0 everywhere; a 32-bit file brings its alpha byte along.
    explicit Image(const char* path);

    // Copy of other's current pixels, size, header values and metadata, with sampleMode
    // Nearest.
    Image(const Image& other);
    Image& operator=(const Image&) = delete;

    // The blank and the unfilled image of width x height, or null without ending the process:
    // "a 0x5 picture has no pixels", "a 65536x32768 picture passes 2^31 - 1 pixels", "not
    // enough memory for a 8000x8000 picture".
    static std::unique_ptr<Image> tryCreate(int32_t width, int32_t height, Failure* failure);
    static std::unique_ptr<Image> tryCreate(int32_t width, int32_t height, Unfilled,
                                            Failure* failure);

    // The copy constructor's result, or null with tryCreate's reason when memory is short.
    std::unique_ptr<Image> tryCopy(Failure* failure) const;

    // Loads a BMP file without ending the process: null on failure, filling *failure ("no such
    // file", "not a BMP file", "truncated pixel data"). threads decode bands of rows in
    // parallel. Other formats are read by tesselane/codecs/codecs.h.
    static std::unique_ptr<Image> tryLoad(const char* path, Failure* failure, Threads threads = {});

    // An image that takes over a decoded picture: its pixels and header values, with
    // sampleMode Nearest. Null, filling *failure, when picture holds no pixels, its size is not
    // one an Image can have, or memory is short; picture.pixels is then left as it was. Ends
    // nothing: how the codecs hand over what they decoded.
    static std::unique_ptr<Image> fromPicture(DecodedPicture&& picture, Failure* failure = nullptr);

    // Writes the picture as an uncompressed 24-bit BMP (alpha is not written) by the rules of
    // writeBmpFile: an earlier file at path is replaced atomically and keeps its permissions,
    // a symbolic link is followed, a device or FIFO is written to as a stream. False, filling
    // *failure, when the file cannot be written; no partial
    // file is then left and an earlier file at path is unchanged. A null path gives false.
    // threads pack the rows in parallel; the file is written in order.
    bool save(const char* path, Failure* failure = nullptr, Threads threads = {});

    // New image of w x h holding the region whose top-left pixel is (x, y). The caller
    // guarantees x >= 0, y >= 0, x + w <= width, y + h <= height; w or h below 1 fails as
    // the blank constructor does. threads copy bands of rows in parallel.
    std::unique_ptr<Image> crop(int32_t x, int32_t y, int32_t w, int32_t h,
                                Threads threads = {}) const;
    // crop for any arguments: null with the reason when the region is empty ("the region is
    // empty"), does not lie inside the picture ("the region passes the picture's 4x3") or
    // cannot be had for want of memory.
    std::unique_ptr<Image> tryCrop(int32_t x, int32_t y, int32_t w, int32_t h, Failure* failure,
                                   Threads threads = {}) const;

    // Stores mode in sampleMode, unchecked.
    void setSampleMode(int32_t mode);

    // True exactly when 0 <= x < width and 0 <= y < height.
    bool inBounds(int32_t x, int32_t y) const;

    // Pixel (x, y), unchecked: the caller guarantees inBounds(x, y).
    Pixel& pixelAt(int32_t x, int32_t y);
    const Pixel& pixelAt(int32_t x, int32_t y) const;

    // The picture read at the real position (x, y) as sampleMode says: Nearest the pixel at
    // trunc(x), trunc(y); Bilinear four pixels, each scaled by its column and then its row
    // weight, rounded after each scaling, summed with saturation (in the last column or row
    // the pair moves one back; a picture one pixel across uses its one column or row for both);
    // Gaussian5x5 the KernelBinomial5x5 window about the pixel (floor(x - 2.5) + 2,
    // floor(y - 2.5) + 2), clipped to the picture, not renormalised (darker at the border), each
    // term rounded on its own and summed from opaque black, so alpha is 255. Opaque white outside
    // the picture (NaN and infinities included) in every mode; opaque black for a mode other than
    // 0, 1 and 2. Defined in tesselane/geometry/.
    Pixel sample(double x, double y) const;

  private:
    Image(DecodedPicture&& picture);
    Image(int32_t width, int32_t height, PixelArray&& pixels) noexcept;
};

}  // namespace tesselane
