// The page's way into the library: C functions that tesselane-api.js calls on the module's
// memory. Pictures are handles (an Image the caller frees with tesselane_free); a function that
// fails returns 0 and leaves its reason for tesselane_error, which the script throws as an
// Error. Nothing here ends the process: the readers and operations used return null with a
// reason, and a std::bad_alloc from anywhere else becomes "not enough memory".

#include <emscripten/emscripten.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tesselane/codecs/codecs.h"
#include "tesselane/core/image.h"
#include "tesselane/ops/chain.h"
#include "tesselane/ops/describe.h"
#include "tesselane/ops/registry.h"

namespace {

using namespace tesselane;
using namespace tesselane::ops;

std::string& lastError() {
    static std::string text;
    return text;
}

// The remarks of the latest run's steps, one a line, as the tool prints them unless --quiet.
std::string& lastNotes() {
    static std::string text;
    return text;
}

// Stores why for tesselane_error and returns the failure value of the caller.
template <typename T>
T fail(const std::string& why, T value) {
    lastError() = why;
    return value;
}

// Runs body, turning an exhausted memory into a failure with a reason.
template <typename T, typename Body>
T guarded(T failure, Body body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return fail("not enough memory", failure);
    }
}

// ---- the operation table as JSON ----

void appendString(std::string& out, const std::string& text) {
    out += '"';
    for (const unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

// A double as JSON: null for the table's "no bound" values.
void appendReal(std::string& out, double value) {
    if (!std::isfinite(value) || value == std::numeric_limits<double>::lowest() ||
        value == std::numeric_limits<double>::max()) {
        out += "null";
        return;
    }
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", value);
    out += text;
}

const char* kindName(ArgKind kind) {
    switch (kind) {
        case ArgKind::Real:
            return "real";
        case ArgKind::Integer:
            return "integer";
        case ArgKind::Factor:
            return "factor";
        case ArgKind::Size:
            return "size";
        case ArgKind::Region:
            return "region";
    }
    return "";
}

void appendArg(std::string& out, const ArgSpec& spec) {
    out += "{\"name\":";
    appendString(out, spec.name);
    out += ",\"kind\":";
    appendString(out, kindName(spec.kind));
    out += ",\"meaning\":";
    appendString(out, spec.meaning);
    out += ",\"choices\":";
    appendString(out, describeChoices(spec));
    out += ",\"words\":[";
    for (size_t i = 0; i < spec.words.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"name\":";
        appendString(out, spec.words[i].name);
        out += ",\"value\":" + std::to_string(spec.words[i].value) + "}";
    }
    out += "]";
    if (spec.kind == ArgKind::Integer) {
        out += ",\"minimum\":" + std::to_string(spec.minimum);
        out += ",\"maximum\":" + std::to_string(spec.maximum);
    } else if (spec.kind == ArgKind::Real || spec.kind == ArgKind::Factor) {
        out += ",\"minimum\":";
        appendReal(out, spec.realMinimum);
        out += ",\"maximum\":";
        appendReal(out, spec.realMaximum);
        out += std::string(",\"aboveMinimum\":") + (spec.aboveMinimum ? "true" : "false");
    }
    out += "}";
}

void appendArgs(std::string& out, const std::vector<ArgSpec>& args) {
    out += '[';
    for (size_t i = 0; i < args.size(); ++i) {
        if (i > 0) out += ',';
        appendArg(out, args[i]);
    }
    out += ']';
}

std::string operationsJson() {
    std::string out = "[";
    bool first = true;
    for (const Operation* operation : allOperations()) {
        if (!first) out += ',';
        first = false;
        out += "{\"name\":";
        appendString(out, operation->name);
        out += ",\"summary\":";
        appendString(out, operation->summary);
        out += ",\"details\":";
        appendString(out, operation->details);
        out += ",\"alpha\":";
        appendString(out, operation->alpha);
        out += ",\"example\":";
        appendString(out, operation->example);
        out += ",\"help\":";
        appendString(out, operationHelp(*operation));
        out += ",\"args\":";
        appendArgs(out, operation->args);
        out += ",\"alternative\":";
        appendArgs(out, operation->alternative);
        out += ",\"options\":[";
        for (size_t i = 0; i < operation->options.size(); ++i) {
            const OptionSpec& option = operation->options[i];
            if (i > 0) out += ',';
            out += "{\"name\":";
            appendString(out, option.name);
            out += ",\"meaning\":";
            appendString(out, option.meaning);
            out += ",\"value\":";
            if (option.value) {
                appendArg(out, *option.value);
            } else {
                out += "null";
            }
            out += ",\"default\":";
            appendReal(out, option.defaultValue.real);
            out += "}";
        }
        out += "]}";
    }
    out += "]";
    return out;
}

// ---- running a chain ----

std::vector<std::string> splitWords(const char* packed, int32_t count) {
    std::vector<std::string> words;
    const char* at = packed;
    for (int32_t i = 0; i < count; ++i) {
        words.emplace_back(at);
        at += words.back().size() + 1;
    }
    return words;
}

// The seed a chain starts from: --seed N, a drawn one for --seed random, and 1 without
// --seed, as the tool seeds each file.
uint32_t seedFor(const Chain& chain) {
    if (chain.randomSeed) return std::random_device{}();
    return chain.seed.value_or(1);
}

struct Buffer {
    std::vector<uint8_t> bytes;
};

}  // namespace

extern "C" {

// The reason of the latest failure.
EMSCRIPTEN_KEEPALIVE const char* tesselane_error() { return lastError().c_str(); }

// The tool's operations, with their arguments and options, as a JSON array; the pointer stays
// valid for the life of the module.
EMSCRIPTEN_KEEPALIVE const char* tesselane_operations() {
    static const std::string json = operationsJson();
    return json.c_str();
}

// The library's version, as the build's CMake project states it.
EMSCRIPTEN_KEEPALIVE const char* tesselane_version() { return TESSELANE_VERSION; }

// The tool's default for --limit-pixels.
EMSCRIPTEN_KEEPALIVE double tesselane_default_limit_pixels() {
    return static_cast<double>(kDefaultLimitPixels);
}

// A picture from the bytes of a file in a format this build's codecs read (BMP), read as the
// tool reads one; 0 on failure.
EMSCRIPTEN_KEEPALIVE Image* tesselane_load_bmp(const uint8_t* data, uint32_t size) {
    return guarded<Image*>(nullptr, [&]() -> Image* {
        Failure failure;
        auto image = decodePicture(data, size, &failure);
        if (!image) return fail(failure.reason, static_cast<Image*>(nullptr));
        return image.release();
    });
}

// A picture of width x height from RGBA bytes, top row first, whose alpha means something when
// hasAlpha is not 0 (Image::hasAlpha); 0 on failure.
EMSCRIPTEN_KEEPALIVE Image* tesselane_from_rgba(const uint8_t* rgba, int32_t width, int32_t height,
                                                int32_t hasAlpha) {
    return guarded<Image*>(nullptr, [&]() -> Image* {
        Failure failure;
        auto image = Image::tryCreate(width, height, Image::Unfilled{}, &failure);
        if (!image) return fail(failure.reason, static_cast<Image*>(nullptr));
        std::memcpy(image->pixels.get(), rgba, static_cast<size_t>(image->pixelCount) * 4);
        image->bitmap.bitDepth = hasAlpha != 0 ? 32 : 24;
        return image.release();
    });
}

// A new picture: image after the chain of steps written as the tool's words (count words,
// each ended by a NUL), with the tool's checks, messages, pixel limit and seed, on one thread.
// image is left as it was. 0 on failure.
EMSCRIPTEN_KEEPALIVE Image* tesselane_run(const Image* image, const char* packedWords,
                                          int32_t count) {
    return guarded<Image*>(nullptr, [&]() -> Image* {
        Failure failure;
        Chain chain;
        if (!parseChain(splitWords(packedWords, count), chain, &failure)) {
            return fail(failure.reason, static_cast<Image*>(nullptr));
        }
        // The copy starts in Nearest mode, as a picture read from a file does.
        std::unique_ptr<Image> picture = image->tryCopy(&failure);
        if (!picture) return fail(failure.reason, static_cast<Image*>(nullptr));
        Random random(seedFor(chain));
        StepContext context;
        context.threads = Threads{1};
        context.random = &random;
        lastNotes().clear();
        const auto keepNotes = [&](const Step&, double) {
            for (const std::string& note : context.notes) lastNotes() += note + "\n";
        };
        if (!applySteps(chain, picture, context, &failure, keepNotes)) {
            return fail(failure.reason, static_cast<Image*>(nullptr));
        }
        return picture.release();
    });
}

// The remarks of the latest tesselane_run's steps, one a line: a step that did what it was
// asked but perhaps not what was meant.
EMSCRIPTEN_KEEPALIVE const char* tesselane_notes() { return lastNotes().c_str(); }

// The words of a chain checked as tesselane_run checks them, without a picture: 1 when the
// tool takes them, 0 with the reason.
EMSCRIPTEN_KEEPALIVE int32_t tesselane_check(const char* packedWords, int32_t count) {
    return guarded<int32_t>(0, [&]() -> int32_t {
        Failure failure;
        Chain chain;
        if (!parseChain(splitWords(packedWords, count), chain, &failure)) {
            return fail(failure.reason, 0);
        }
        return 1;
    });
}

EMSCRIPTEN_KEEPALIVE int32_t tesselane_width(const Image* image) { return image->width; }
EMSCRIPTEN_KEEPALIVE int32_t tesselane_height(const Image* image) { return image->height; }
EMSCRIPTEN_KEEPALIVE int32_t tesselane_has_alpha(const Image* image) {
    return image->hasAlpha() ? 1 : 0;
}

// The picture's pixels, RGBA, top row first, width x height of them.
EMSCRIPTEN_KEEPALIVE const uint8_t* tesselane_pixels(const Image* image) {
    return reinterpret_cast<const uint8_t*>(image->pixels.get());
}

EMSCRIPTEN_KEEPALIVE void tesselane_free(Image* image) { delete image; }

// The picture as the library's BMP writer writes it, in a buffer the caller frees with
// tesselane_buffer_free; 0 on failure.
EMSCRIPTEN_KEEPALIVE Buffer* tesselane_encode_bmp(const Image* image) {
    return guarded<Buffer*>(nullptr, [&]() -> Buffer* {
        auto buffer = std::make_unique<Buffer>();
        Failure failure;
        if (!encodePicture(*image, FileFormat::Bmp, {}, buffer->bytes, &failure)) {
            return fail(failure.reason, static_cast<Buffer*>(nullptr));
        }
        return buffer.release();
    });
}

EMSCRIPTEN_KEEPALIVE const uint8_t* tesselane_buffer_data(const Buffer* buffer) {
    return buffer->bytes.data();
}
EMSCRIPTEN_KEEPALIVE uint32_t tesselane_buffer_size(const Buffer* buffer) {
    return static_cast<uint32_t>(buffer->bytes.size());
}
EMSCRIPTEN_KEEPALIVE void tesselane_buffer_free(Buffer* buffer) { delete buffer; }

}  // extern "C"
