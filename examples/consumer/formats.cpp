// The consumer again with the codecs component: reads a BMP, PNG, JPEG or WebP picture and
// writes its patchwork in the format the output's extension names (BMP without one).
//
//     consumer_formats INPUT OUTPUT

#include <tesselane/codecs/codecs.h>
#include <tesselane/tesselane.h>

#include <cstdio>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    const std::string output = argv[2];
    const size_t dot = output.rfind('.');
    const auto format = dot == std::string::npos
                            ? tesselane::FileFormat::Bmp
                            : tesselane::formatFromName(output.substr(dot + 1))
                                  .value_or(tesselane::FileFormat::Bmp);

    tesselane::Failure why;
    const std::unique_ptr<tesselane::Image> source = tesselane::readPicture(argv[1], &why);
    if (!source) {
        std::fprintf(stderr, "%s: %s\n", argv[1], why.reason.c_str());
        return 1;
    }
    const std::unique_ptr<tesselane::Image> patchwork = tesselane::makePatchwork(*source, 20);
    if (!tesselane::writePicture(*patchwork, output.c_str(), format, {}, &why)) {
        std::fprintf(stderr, "%s: %s\n", output.c_str(), why.reason.c_str());
        return 1;
    }
    std::printf("%s: %dx%d patchwork as %s\n", output.c_str(), patchwork->width,
                patchwork->height, tesselane::formatName(format));
    return 0;
}
