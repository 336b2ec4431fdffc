// What the C++ library makes of a picture, for the Python tests to compare with, byte for
// byte: applies one step, written as the tool writes it, through the registry's row, and
// writes the result.
//     tesselane_python_oracle IN.raw WIDTH HEIGHT OUT.raw [--mode M] [--seed S] STEP...
// IN.raw holds WIDTH x HEIGHT RGBA pixels, top row first; OUT.raw gets the result's width and
// height as two little-endian 32-bit integers, then its pixels. --mode sets the picture's
// sample mode, --seed seeds the generator the noise operations draw from. A step's arguments
// may be any number (NaN, out of range), as a Python call's may; "convolve-at X Y KIND" calls
// convolveAt, which is no operation of the registry.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/ops/chain.h"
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
    if (argc < 6) return fail("usage: IN.raw WIDTH HEIGHT OUT.raw [--mode M] [--seed S] STEP...");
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

    Random random(1);
    int at = 5;
    for (; at + 1 < argc; at += 2) {
        if (std::strcmp(argv[at], "--mode") == 0) {
            image->setSampleMode(std::atoi(argv[at + 1]));
        } else if (std::strcmp(argv[at], "--seed") == 0) {
            random.reseed(static_cast<uint32_t>(std::strtoul(argv[at + 1], nullptr, 10)));
        } else {
            break;
        }
    }
    if (at >= argc) return fail("no operation");
    const std::vector<std::string> words(argv + at, argv + argc);
    if (words[0] == "convolve-at") {
        if (words.size() != 4) return fail("convolve-at X Y KIND");
        convolveAt(*image, std::atoi(words[1].c_str()), std::atoi(words[2].c_str()),
                   *kernelForKind(std::atoi(words[3].c_str())));
    } else {
        ops::Chain chain;
        Failure failure;
        if (!ops::parseChain(words, chain, &failure, ops::Checking::NumbersOnly) ||
            chain.steps.size() != 1) {
            return fail(failure.reason.empty() ? "one step at a time" : failure.reason);
        }
        const ops::Step& step = chain.steps[0];
        ops::StepContext context;
        context.random = &random;
        context.sampleMode = image->sampleMode;
        std::unique_ptr<Image> result;
        if (!step.operation->run(*image, step.arguments, context, result, &failure)) {
            return fail(step.text + ": " + failure.reason);
        }
        if (result) image = std::move(result);
    }
    std::ofstream file(argv[4], std::ios::binary);
    writeInt(file, image->width);
    writeInt(file, image->height);
    file.write(reinterpret_cast<const char*>(image->pixels.get()),
               static_cast<std::streamsize>(image->pixelCount) * 4);
    file.close();
    return file ? 0 : fail(std::string("cannot write ") + argv[4]);
}
