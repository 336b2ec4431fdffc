// Writing PNG through libpng. (Reading is libspng's, in png_read.cpp.) Both write the same
// bytes of image data at these settings, and libspng's defaults are these settings, but
// libpng chooses the rows' filters in about half the time: a 12 MP photo is written in
// 1.27 s instead of 1.50 s on the build machine.
//
// libpng reports errors through a function that must not return, and jumps back with longjmp
// to the setjmp of the function that called into it: as in jpeg.cpp, what the write holds lives
// in a plain struct outside the frames the jump crosses.

#include <png.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "tesselane/formats/detail/codec.h"

namespace tesselane::codec {
namespace {

// zlib level 6 (its default), each row's filter chosen among all five by the smallest sum of
// absolute differences; libpng's zlib strategy for filtered rows (Z_FILTERED).
constexpr int kCompressionLevel = 6;

struct WriteJob {
    png_structp png;
    png_infop info;
    Output* output;
    Failure* failure;
};

void failWrite(png_structp png, png_const_charp message) {
    WriteJob& job = *static_cast<WriteJob*>(png_get_error_ptr(png));
    if (job.failure->reason[0] == '\0') job.failure->set("PNG encoding failed (%s)", message);
    png_longjmp(png, 1);
}

// Warnings are not errors and nothing reaches standard error.
void ignoreWarning(png_structp, png_const_charp) {}

// An output that fails ends the write through the same jump, with no reason set: the sink has
// its own.
void writeData(png_structp png, png_bytep data, size_t size) {
    WriteJob& job = *static_cast<WriteJob*>(png_get_io_ptr(png));
    if (!job.output->write(data, size)) png_longjmp(png, 1);
}

void flushData(png_structp) {}

bool writeRows(WriteJob& job, const Image& image, bool keepAlpha) {
    if (setjmp(png_jmpbuf(job.png)) != 0) return false;
    png_structp png = job.png;
    png_infop info = job.info;
    png_set_write_fn(png, &job, writeData, flushData);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
                 static_cast<png_uint_32>(image.height), 8,
                 keepAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.bitmap.xPixelsPerMeter > 0 && image.bitmap.yPixelsPerMeter > 0) {
        png_set_pHYs(png, info, static_cast<png_uint_32>(image.bitmap.xPixelsPerMeter),
                     static_cast<png_uint_32>(image.bitmap.yPixelsPerMeter), PNG_RESOLUTION_METER);
    }
    png_set_compression_level(png, kCompressionLevel);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_ALL_FILTERS);
    png_write_info(png, info);
    // Without alpha the pixels go in as they are and libpng leaves out their fourth byte.
    if (!keepAlpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
    const size_t width = static_cast<size_t>(image.width);
    for (int32_t y = 0; y < image.height; ++y) {
        // libpng reads the row only, through a pointer type without const.
        png_write_row(png, reinterpret_cast<png_bytep>(const_cast<Pixel*>(
                               image.pixels.get() + static_cast<size_t>(y) * width)));
    }
    png_write_end(png, info);
    return true;
}

}  // namespace

bool encodePng(const Image& image, const WriteOptions& options, Output& output, Failure& failure) {
    std::unique_ptr<WriteJob> job(new (std::nothrow) WriteJob());
    if (!job) return failure.set("not enough memory");
    job->output = &output;
    job->failure = &failure;
    job->png = png_create_write_struct(PNG_LIBPNG_VER_STRING, job.get(), failWrite, ignoreWarning);
    if (job->png != nullptr) job->info = png_create_info_struct(job->png);
    if (job->png == nullptr || job->info == nullptr) {
        png_destroy_write_struct(&job->png, &job->info);
        return failure.set("not enough memory");
    }
    const bool ok = writeRows(*job, image, options.keepAlpha);
    png_destroy_write_struct(&job->png, &job->info);
    return ok;
}

}  // namespace tesselane::codec
