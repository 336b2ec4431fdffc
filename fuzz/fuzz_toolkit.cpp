// Bytes drive a small picture and a chain of the registry's operations with arbitrary arguments
// (NaN, infinities, huge and negative values, kinds, bits, modes and tile sizes out of range),
// and of the library's functions that are no operation of the registry. Each operation is
// checked against the plain transcription of its rules, byte for byte, and against what its
// reference says must hold (sizes, alpha, refusals).

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "tesselane/ops/registry.h"
#include "tesselane/tesselane.h"
#include "tests/reference/filters_reference.h"
#include "tests/reference/geometry_reference.h"
#include "tests/reference/reference_ops.h"
#include "tests/reference/tone_reference.h"

namespace {

using namespace tesselane;

// Serves the fuzz input as a stream. Past the end, byte() yields 0 instead of failing, so every
// reader gets values however short the input is. done() tells the main loop when to stop adding
// steps.
class Bytes {
  public:
    Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
    bool done() const { return at_ >= size_; }
    // One byte picks the kind. Values 0 to 21 index kSpecial. Values 22 to 127 give multiples of
    // 1/16 from -2.625 up to 3.9375. Higher values read the next eight bytes as the raw bits of a
    // double, which can be any NaN, infinity or subnormal.
    double real() {
        static const double kSpecial[] = {0.0,
                                          1.0,
                                          -1.0,
                                          0.5,
                                          1.5,
                                          2.0,
                                          -0.5,
                                          0.25,
                                          3.0,
                                          100.0,
                                          -100.0,
                                          1e-300,
                                          std::numeric_limits<double>::quiet_NaN(),
                                          std::numeric_limits<double>::infinity(),
                                          -std::numeric_limits<double>::infinity(),
                                          1e300,
                                          -1e300,
                                          2.5e9,
                                          -2.5e9,
                                          std::numeric_limits<double>::denorm_min(),
                                          2147483647.5,
                                          -2147483648.5};
        const uint8_t choice = byte();
        if (choice < sizeof kSpecial / sizeof kSpecial[0]) return kSpecial[choice];
        if (choice < 128) return (choice - 64) / 16.0;
        uint64_t bits = 0;
        // The first byte read becomes the most significant, so the bit pattern is fixed by the
        // input order.
        for (int k = 0; k < 8; ++k) bits = bits << 8 | byte();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Same scheme as real(). Values 0 to 15 index kSpecial, values 16 to 127 give -48 to 63, and
    // higher values read four bytes as raw bits.
    int32_t integer() {
        static const int32_t kSpecial[] = {0,
                                           1,
                                           2,
                                           3,
                                           4,
                                           5,
                                           6,
                                           7,
                                           8,
                                           9,
                                           -1,
                                           -2,
                                           255,
                                           256,
                                           std::numeric_limits<int32_t>::min(),
                                           std::numeric_limits<int32_t>::max()};
        const uint8_t choice = byte();
        if (choice < sizeof kSpecial / sizeof kSpecial[0]) return kSpecial[choice];
        if (choice < 128) return choice - 64;
        uint32_t bits = 0;
        for (int k = 0; k < 4; ++k) bits = bits << 8 | byte();
        int32_t value;
        // memcpy reinterprets the bits as two's complement without an out-of-range conversion from
        // uint32_t.
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// abort makes libFuzzer record the input as a crash.
void check(bool condition) {
    if (!condition) std::abort();
}

// Sizes are compared first, and && stops before memcmp when they differ, so memcmp only runs over
// two buffers of equal size.
bool same(const Image& a, const Image& b) {
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.get(), b.pixels.get(),
                       static_cast<size_t>(a.pixelCount) * sizeof(Pixel)) == 0;
}

// An argument of spec's kind from the bytes: any whole number or real (a word's value now and
// then), or a small geometry.
ops::Value valueFor(const ops::ArgSpec& spec, Bytes& bytes) {
    ops::Value value;
    switch (spec.kind) {
        case ops::ArgKind::Integer:
            // When the spec has named words, an even byte picks one word's value, with the next
            // byte taken modulo the number of words. Otherwise any integer is drawn. The real
            // field then carries the same number as a double.
            if (!spec.words.empty() && bytes.byte() % 2 == 0) {
                value.integer = spec.words[bytes.byte() % spec.words.size()].value;
            } else {
                value.integer = bytes.integer();
            }
            value.real = static_cast<double>(value.integer);
            break;
        case ops::ArgKind::Real:
        case ops::ArgKind::Factor:
            value.real = bytes.real();
            break;
        case ops::ArgKind::Size:
        case ops::ArgKind::Region: {
            ops::Geometry& g = value.geometry;
            // Sizes run from 1 to 40 a side. Region offsets run from -8 to 11, so a region can
            // start before the picture or reach past its edge.
            g.width = 1 + bytes.byte() % 40;
            g.height = 1 + bytes.byte() % 40;
            if (spec.kind == ops::ArgKind::Region) {
                g.x = bytes.byte() % 20 - 8;
                g.y = bytes.byte() % 20 - 8;
            } else {
                const uint8_t flags = bytes.byte();
                g.percent = (flags & 1) != 0;
                // Excluded pairs never come out both set. For example, flags 15 give percent and
                // onlyShrink, but neither exact nor onlyEnlarge.
                g.exact = (flags & 2) != 0 && !g.percent;
                g.onlyShrink = (flags & 4) != 0;
                g.onlyEnlarge = (flags & 8) != 0 && !g.onlyShrink;
            }
            break;
        }
    }
    return value;
}

// A row's arguments from the bytes, in either of its forms.
ops::Arguments argumentsFor(const ops::Operation& row, Bytes& bytes) {
    ops::Arguments arguments;
    // The alternative form is used only when the row has one, and then on an even byte.
    arguments.alternative = !row.alternative.empty() && bytes.byte() % 2 == 0;
    for (const ops::ArgSpec& spec : arguments.alternative ? row.alternative : row.args) {
        arguments.values.push_back(valueFor(spec, bytes));
    }
    // Every option is marked as given. Options with a value spec get a drawn value; the others get
    // 0 or 1 in integer. Both start from the default, so the remaining fields keep it.
    for (const ops::OptionSpec& option : row.options) {
        ops::Value value = option.defaultValue;
        if (option.value) {
            value = valueFor(*option.value, bytes);
        } else {
            value.integer = bytes.byte() % 2;
        }
        arguments.options.push_back(value);
        arguments.optionGiven.push_back(true);
    }
    return arguments;
}

// Whether the result of row is small enough to fuzz quickly: known sizes within 64 a side.
bool smallResult(const ops::Operation& row, const Image& image, const ops::Arguments& arguments) {
    // Rows with no resultSize always pass. For the others, a result 65 wide is skipped even when
    // it is 1 high.
    if (row.resultSize == nullptr) return true;
    const ops::Size size = row.resultSize({image.width, image.height}, arguments);
    return size.width <= 64 && size.height <= 64;
}

// Runs row on the picture and its reference on a copy, drawing from the same seed: both must
// agree, and what the reference says must hold, holds.
void checkRow(const ops::Operation& row, std::unique_ptr<Image>& image, Bytes& bytes,
              ops::StepContext& context, unsigned seed) {
    const ops::Arguments arguments = argumentsFor(row, bytes);
    if (!smallResult(row, *image, arguments)) return;
    const reference::ReferenceOperation* plain = reference::referenceFor(row.name);
    // Copied before run, because run may change the picture in place.
    const Image before(*image);
    Random random(seed);
    context.random = &random;
    std::unique_ptr<Image> result;
    const bool done = row.run(*image, arguments, context, result, nullptr);
    // Rows without a reference have still run, so their effect on the context (sampleMode) carries
    // into later steps.
    if (plain == nullptr) return;  // a setting of the chain (sample-mode)
    // after is null when the row refused, the new picture when run made one, and the changed
    // picture otherwise. holds receives it in that form.
    const Image* after = !done ? nullptr : result ? result.get() : image.get();
    if (plain->holds != nullptr) check(plain->holds(before, after, arguments));
    if (done) {
        Image expected(before);
        std::unique_ptr<Image> made;
        // The reference draws from rand(), seeded here with the same number that seeded the
        // Random.
        std::srand(seed);
        check(plain->apply(expected, arguments, context.sampleMode, made));
        // made is compared when the reference built a new picture; otherwise expected, changed in
        // place, is compared.
        check(same(made ? *made : expected, *after));
    }
    // The next step works on the result. For an in-place row, image already holds it.
    if (result) image = std::move(result);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes bytes(data, size);
    // Pictures are 1 to 12 pixels a side, filled with four bytes per pixel.
    const int32_t width = 1 + bytes.byte() % 12;
    const int32_t height = 1 + bytes.byte() % 12;
    auto image = std::make_unique<Image>(width, height);
    for (int32_t i = 0; i < image->pixelCount; ++i) {
        image->pixels[i] = Pixel{bytes.byte(), bytes.byte(), bytes.byte(), bytes.byte()};
    }
    const unsigned seed = bytes.byte();
    ops::StepContext context;
    // From 1 to 3 threads, the same for every step.
    context.threads = Threads{1 + bytes.byte() % 3};
    const std::vector<const ops::Operation*>& rows = ops::allOperations();
    // At most six steps; the loop stops early once the input is used up.
    for (int step = 0; step < 6 && !bytes.done(); ++step) {
        // The last four choices go to the direct checks. A choice equal to rows.size() + 2 picks
        // the crop case.
        const size_t choice = bytes.byte() % (rows.size() + 4);
        if (choice < rows.size()) {
            checkRow(*rows[choice], image, bytes, context, seed);
            continue;
        }
        switch (choice - rows.size()) {
            case 0: {
                // Any position: inside as the plain rules say, outside changing nothing.
                const int32_t x = bytes.integer() % (image->width + 4) - 2;
                const int32_t y = bytes.integer() % (image->height + 4) - 2;
                // data[1] is the byte that also set the height, so the kernel follows it. A byte
                // of 5 gives height 6 and KernelSmooth4x4.
                const Kernel* kernel = data[1] % 2 == 0 ? &KernelBinomial3x3 : &KernelSmooth4x4;
                Image expected(*image);
                // The reference is applied only inside the picture; outside, expected stays
                // unchanged, so the library call must leave the picture as it was.
                if (image->inBounds(x, y)) reference::convolveAt(expected, x, y, *kernel);
                convolveAt(*image, x, y, *kernel);
                check(same(expected, *image));
                break;
            }
            case 1: {
                // Any mode, as a caller of the library may set it.
                image->setSampleMode(bytes.integer());
                const double x = bytes.real();
                const double y = bytes.real();
                const Pixel fast = image->sample(x, y);
                check(fast == reference::sample(*image, x, y));
                const bool inside = x >= 0 && y >= 0 && x < image->width && y < image->height;
                // The checks below use the stored mode, not the requested integer.
                const int32_t mode = image->sampleMode;
                // An out-of-range mode must give opaque black. A valid mode outside the picture
                // must give opaque white. NaN fails every comparison, so it counts as outside.
                if (mode < 0 || mode > 2)
                    check(fast == (Pixel{0, 0, 0, 255}));
                else if (!inside)
                    check(fast == (Pixel{255, 255, 255, 255}));
                break;
            }
            case 2: {
                // Any region, as Image::tryCrop takes it: null exactly outside the picture.
                const int32_t x = bytes.integer();
                const int32_t y = bytes.integer();
                const int32_t w = bytes.integer();
                const int32_t h = bytes.integer();
                Failure why;
                auto result = image->tryCrop(x, y, w, h, &why);
                // int64_t keeps x + w from overflowing. For example, x = 2147483647 with w = 1 is
                // correctly found outside.
                const bool inside = w >= 1 && h >= 1 && x >= 0 && y >= 0 &&
                                    int64_t{x} + w <= image->width &&
                                    int64_t{y} + h <= image->height;
                // The result and the reason must agree: a picture with no reason, or null with a
                // reason.
                check(static_cast<bool>(result) == inside && why.reason.empty() == inside);
                if (!result) break;
                check(same(*image->crop(x, y, w, h), *result));
                // Later steps then run on the smaller picture.
                image = std::move(result);
                break;
            }
            default: {
                // The noise operations drawing from rand(), as the plain rules do.
                const double amount = bytes.real();
                Image expected(*image);
                std::srand(seed);
                reference::addNoise(expected, amount);
                std::srand(seed);
                addNoise(*image, amount);
                check(same(expected, *image));
                break;
            }
        }
    }
    return 0;
}
