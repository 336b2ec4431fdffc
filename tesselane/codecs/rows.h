#pragma once

// Reading and writing a picture a strip of rows at a time, so that a caller holds only the
// rows it works on: BMP by seeking (rows in any order), PNG, JPEG and TIFF top to bottom. The
// pixels are those readPicture gives and the files those writePicture writes, byte for byte
// (tesselane/codecs/codecs.h): the same alpha rules, metadata, resolution and safe writing (a
// temporary renamed into place, nothing partial left behind, a device or FIFO written to as a
// stream). A reader or writer holds a few rows (a PNG segment of about 1 MiB; libjpeg's and
// libtiff's own state), never the picture. docs/formats.md tells what each format reads and
// writes by rows.

#include <cstdint>
#include <memory>

#include "tesselane/codecs/options.h"
#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"

namespace tesselane {

class RowReader {
  public:
    virtual ~RowReader() = default;

    // A reader of the picture in the regular file at path, its header read; null, filling
    // *failure, when the file cannot be read, is not a picture, passes options.maxPixels, or is
    // of a kind not read by rows (a compressed BMP, an interlaced PNG, a GIF, WebP, HEIF or
    // AVIF file, a TIFF in tiles or of a kind libtiff converts: palette, CMYK, YCbCr, separate
    // planes; a stream): failure->kind is then Refused and the message says why, so that the
    // caller may read it whole with readPicture instead.
    static std::unique_ptr<RowReader> open(const char* path, Failure* failure,
                                           const ReadOptions& options = {});

    virtual ImageSize size() const = 0;
    virtual FileFormat format() const = 0;
    // What readPicture's Image would carry beside its pixels: bitmap (bit depth, resolution)
    // and metadata; its pixels hold nothing. A PNG file's chunks after the image data join the
    // metadata once the last row is read.
    virtual const FileHeader& header() const = 0;
    virtual const Metadata& metadata() const = 0;
    // Whether rows may be read in any order (BMP); else each read starts at the row after the
    // last one read.
    virtual bool seekable() const = 0;
    // Rows y .. y + count - 1 (row 0 at the top) into out, size().width * count pixels. False,
    // filling *failure, for a row out of order or past the picture, or a file that fails.
    virtual bool read(int64_t y, int64_t count, Pixel* out, Failure* failure) = 0;
    // For a seekable reader: columns x .. x + width - 1 of those rows, width * count pixels.
    virtual bool readColumns(int64_t y, int64_t count, int64_t x, int64_t width, Pixel* out,
                             Failure* failure) = 0;
};

class RowWriter {
  public:
    virtual ~RowWriter() = default;

    // A writer of a picture of size and format to path, carrying model's bitmap values and
    // metadata as writePicture does with an Image; null, filling *failure, for a format not
    // written by rows (WebP, GIF, HEIF, AVIF: Refused), a size the format cannot hold, or a file
    // that cannot be created. A BMP or TIFF file is written by seeking: to a stream (a device,
    // a FIFO, standard output), which cannot seek, it is Refused, for the caller to write the
    // picture whole with writePicture. The file is written on a thread of the writer's own;
    // where none can be started (the WebAssembly build) the result is Refused too.
    static std::unique_ptr<RowWriter> create(const char* path, FileFormat format, ImageSize size,
                                             const FileHeader& bitmap, const Metadata& metadata,
                                             const WriteOptions& options, Failure* failure);

    // Whether rows may be written in any order and by columns (BMP to a regular file).
    virtual bool seekable() const = 0;
    // The next count rows, top to bottom.
    virtual bool write(const Pixel* rows, int64_t count, Failure* failure) = 0;
    // For a seekable writer: columns x .. x + width - 1 of rows y .. y + count - 1.
    virtual bool writeAt(int64_t y, int64_t count, int64_t x, int64_t width, const Pixel* pixels,
                         Failure* failure) = 0;
    // Ends the file once every row is written: synced, renamed into place. False, filling
    // *failure, when it cannot, or rows are missing. A writer destroyed before finish leaves
    // no file.
    virtual bool finish(Failure* failure) = 0;
};

}  // namespace tesselane
