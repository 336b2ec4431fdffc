// What the C++ library makes of a picture, for the Python tests to compare with, byte for
// byte: applies one operation through the plain C++ calls and writes the result.
//     tesselane_python_oracle IN.raw WIDTH HEIGHT OUT.raw [--mode M] [--seed S] OPERATION ARGS...
// IN.raw holds WIDTH x HEIGHT RGBA pixels, top row first; OUT.raw gets the result's width and
// height as two little-endian 32-bit integers, then its pixels. --mode sets the picture's
// sample mode, --seed seeds rand() before the operation.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/tesselane.h"

namespace {

using tesselane::Image;

int fail(const std::string& message) {
    std::fprintf(stderr, "tesselane_python_oracle: %s\n", message.c_str());
    return 2;
}

void writeInt(std::ofstream& out, int32_t value) {
    const unsigned char bytes[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    out.write(reinterpret_cast<const char*>(bytes), 4);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tesselane;
    if (argc < 6) {
        return fail("usage: IN.raw WIDTH HEIGHT OUT.raw [--mode M] [--seed S] OPERATION ARGS...");
    }
    const int32_t width = std::atoi(argv[2]);
    const int32_t height = std::atoi(argv[3]);
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    if (width < 1 || height < 1 || bytes.size() != size_t{4} * width * height) {
        return fail("IN.raw does not hold WIDTH x HEIGHT pixels");
    }
    auto image = std::make_unique<Image>(width, height);
    std::memcpy(image->pixels.get(), bytes.data(), bytes.size());

    int at = 5;
    for (; at + 1 < argc; at += 2) {
        if (std::strcmp(argv[at], "--mode") == 0) {
            image->setSampleMode(std::atoi(argv[at + 1]));
        } else if (std::strcmp(argv[at], "--seed") == 0) {
            std::srand(static_cast<unsigned>(std::strtoul(argv[at + 1], nullptr, 10)));
        } else {
            break;
        }
    }
    if (at >= argc) return fail("no operation");
    const std::string operation = argv[at];
    const auto integer = [&](int i) { return std::atoi(argv[at + 1 + i]); };
    const auto real = [&](int i) { return std::strtod(argv[at + 1 + i], nullptr); };

    std::unique_ptr<Image> result;
    if (operation == "patchwork") {
        result = makePatchwork(*image, integer(0),
                               integer(1) != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth);
    } else if (operation == "noise") {
        addNoise(*image, real(0));
    } else if (operation == "brightness") {
        scaleBrightness(*image, real(0));
    } else if (operation == "contrast") {
        adjustContrast(*image, real(0));
    } else if (operation == "saturation") {
        adjustSaturation(*image, real(0));
    } else if (operation == "opaque") {
        makeOpaque(*image);
    } else if (operation == "channel") {
        isolateChannel(*image, integer(0));
    } else if (operation == "posterize") {
        posterize(*image, integer(0));
    } else if (operation == "posterize-noise") {
        posterizeWithNoise(*image, integer(0));
    } else if (operation == "dither-ordered") {
        orderedDither(*image, integer(0));
    } else if (operation == "dither-diffusion") {
        errorDiffusionDither(*image, integer(0));
    } else if (operation == "dither-signed") {
        signedErrorDiffusionDither(*image, integer(0));
    } else if (operation == "blur") {
        convolveKernel(*image, integer(0));
    } else if (operation == "sharpen") {
        sharpen(*image, integer(0));
    } else if (operation == "edges") {
        laplacianEdges(*image);
    } else if (operation == "convolve-at") {
        convolveAt(*image, integer(0), integer(1), *kernelForKind(integer(2)));
    } else if (operation == "scale") {
        result = scaleImage(*image, real(0), real(1));
    } else if (operation == "rotate") {
        result = rotateImage(*image, real(0));
    } else if (operation == "trim") {
        result = trimWhite(*image);
    } else if (operation == "warp") {
        result = warpImage(*image, integer(0));
    } else if (operation == "turn") {
        result = turnImage(*image, integer(0));
    } else if (operation == "flip") {
        result = flipImage(*image);
    } else if (operation == "flop") {
        result = flopImage(*image);
    } else if (operation == "crop") {
        result = image->crop(integer(0), integer(1), integer(2), integer(3));
    } else {
        return fail("unknown operation " + operation);
    }
    const Image& out = result ? *result : *image;
    std::ofstream file(argv[4], std::ios::binary);
    writeInt(file, out.width);
    writeInt(file, out.height);
    file.write(reinterpret_cast<const char*>(out.pixels.get()),
               static_cast<std::streamsize>(out.pixelCount) * 4);
    file.close();
    return file ? 0 : fail(std::string("cannot write ") + argv[4]);
}
