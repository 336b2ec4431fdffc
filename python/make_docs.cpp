// Writes the Python package's docstrings from the same texts as the tool's help: a C++ header
// for the extension module, and its type stubs with the same docstrings filled in.
//     tesselane_python_docs HEADER STUB_TEMPLATE STUB
// Each function that has a tool operation takes that operation's summary, details, alpha note,
// argument meanings and example from the tool's table (tools/*_ops.cpp), with the tool's
// argument names replaced by the Python ones; the Python-only texts are in the table below.
// A line "@doc NAME@" of the template becomes NAME's docstring, indented as the line is.

#include <cctype>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tools/operation.h"

namespace {

using Renames = std::vector<std::pair<std::string, std::string>>;

struct Entry {
    const char* name;      // as Python spells it; "Image.crop" for a method
    const char* tool;      // the tool's operation, or nullptr
    std::string text;      // what Python adds: paragraphs separated by blank lines
    Renames renames = {};  // tool words (arguments, options) and the Python words for them
};

// Sentences several functions share.
constexpr const char* kInPlace = "In place: the picture's pixels are rewritten, None is returned.";
constexpr const char* kBuilds = "Returns a new Image (in NEAREST mode); the source is unchanged.";
constexpr const char* kNoise =
    "The random pixels come from the C library's rand(): seed(n) makes them repeatable. The "
    "call holds the GIL, so that calls from several threads take their draws one call after "
    "another.";

// What the keyword threads= does, said in the docstrings of the functions that take it.
constexpr const char* kThreads =
    "how many threads may share the work: 1 (the default) the calling thread alone, 0 one "
    "per processor; the result is the same, byte for byte, for every count";

bool takesThreads(const std::string& name) {
    static const char* const names[] = {"make_patchwork",
                                        "scale_brightness",
                                        "adjust_contrast",
                                        "adjust_saturation",
                                        "make_opaque",
                                        "isolate_channel",
                                        "posterize",
                                        "ordered_dither",
                                        "error_diffusion_dither",
                                        "signed_error_diffusion_dither",
                                        "convolve_kernel",
                                        "sharpen",
                                        "laplacian_edges",
                                        "scale_image",
                                        "rotate_image",
                                        "trim_white",
                                        "warp_image",
                                        "turn_image",
                                        "flip_image",
                                        "flop_image",
                                        "Image.crop",
                                        "load",
                                        "save",
                                        "encode"};
    for (const char* threaded : names) {
        if (name == threaded) return true;
    }
    return false;
}

const std::vector<Entry>& entries() {
    static const std::vector<Entry> table = {
        {"module", nullptr,
         "Tesselane from Python: pictures as numpy arrays, every operation of the library, "
         "every file format.\n\n"
         "Image holds an RGBA picture; numpy.asarray(image) (or image.array) is a writable "
         "(height, width, 4) uint8 view of its pixels, without a copy. Operations that adjust "
         "a picture work in place and return None; those that build one return a new Image. "
         "load, save and encode read and write BMP, PNG, JPEG and WebP. Operations release "
         "the GIL while they run, so threads working on different pictures run at once; one "
         "picture used from several threads at once is the caller's to order."},
        {"SampleMode", nullptr,
         "How the geometric operations read the source between pixels: NEAREST (the pixel "
         "at the truncated position), BILINEAR (four pixels, weighted), GAUSSIAN_5X5 (the "
         "binomial 5x5 window). Set on the source, image.sample_mode = SampleMode.BILINEAR."},
        {"PatchworkRows", nullptr,
         "Which tile rows make_patchwork draws: FROM_WIDTH, those below 2 x width / tile_size "
         "(a picture taller than wide keeps a white band at its bottom, as the loadable "
         "module's patchwork); COVER, every row."},
        {"WarpKind", nullptr,
         "The bend of warp_image: SINE_WAVE, POLAR_SQUARE (a disc 2 x height + 1 pixels "
         "square), POLAR_SAME_SIZE (that disc in the picture's own size)."},
        {"Channel", nullptr,
         "The channel isolate_channel keeps: RED 0, GREEN 1, BLUE 2, ALPHA 3 (plain integers "
         "are taken too)."},
        {"KernelKind", nullptr,
         "The built-in 5x5 kernels of convolve_kernel and sharpen, by kind: BOX_2X2 2, "
         "BINOMIAL_3X3 3, SMOOTH_4X4 4, BINOMIAL_5X5 5 (plain integers are taken too: 1 or "
         "less smooths nothing, above 5 acts as 5)."},
        {"Image", nullptr,
         "An RGBA picture: height rows of width pixels, each four bytes r, g, b, a.\n\n"
         "It exposes its pixels through the buffer protocol: numpy.asarray(image) and "
         "image.array are writable (height, width, 4) uint8 views without a copy (index "
         "[y, x, channel]); writes through them reach the picture, and a view keeps the "
         "picture alive. No operation changes a picture's size in place, so views stay valid."},
        {"Image.blank", nullptr,
         "A blank picture of width x height, every pixel (255, 255, 255, 0).\n\n"
         "Raises ValueError for a size below 1 or beyond 2^31 - 1 pixels, MemoryError when "
         "memory runs out."},
        {"Image.from_array", nullptr,
         "A picture copied from a uint8 array of shape (height, width, 4), or (height, width, "
         "3) with alpha= the alpha of every pixel (0 to 255): one copy, in whatever layout "
         "the array's strides describe. Any object with the buffer protocol is taken.\n\n"
         "Raises ValueError for another shape or type, or alpha missing or out of place."},
        {"Image.array", nullptr,
         "The pixels as a writable numpy array of shape (height, width, 4), uint8, without a "
         "copy; it keeps the picture alive."},
        {"Image.width", nullptr, "The number of columns."},
        {"Image.height", nullptr, "The number of rows."},
        {"Image.size", nullptr, "(width, height)."},
        {"Image.sample_mode", nullptr,
         "How the geometric operations and sample() read this picture between pixels (a "
         "SampleMode); results they build come back in NEAREST."},
        {"Image.pixels_per_meter", nullptr,
         "The resolution (x, y) in pixels per metre, from the file the picture was loaded "
         "from (3780, 96 dpi, otherwise); save writes it where the format has one."},
        {"Image.copy", nullptr, "A copy of the picture, in NEAREST mode."},
        {"Image.crop",
         "crop",
         "Returns a new Image of width x height whose top-left pixel is (x, y). Raises "
         "ValueError when the region is empty or does not lie inside the picture.",
         {{"X", "x"}, {"Y", "y"}, {"W", "width"}, {"H", "height"}}},
        {"Image.sample", nullptr,
         "The picture read at the real position (x, y) as sample_mode says, as a tuple "
         "(r, g, b, a): NEAREST the pixel at the truncated position, BILINEAR four pixels "
         "weighted, GAUSSIAN_5X5 the binomial window. Opaque white outside the picture."},

        {"make_patchwork",
         "patchwork",
         "Returns a new Image of the source's size. A tile_size below 1 counts as 1. Raises "
         "MemoryError where memory runs out.",
         {{"N", "tile_size"}, {"--tile", "tile_size"}, {"--cover", "rows=PatchworkRows.COVER"}}},
        {"add_noise", "noise", std::string(kInPlace) + " " + kNoise},
        {"scale_brightness", "brightness", kInPlace},
        {"adjust_contrast", "contrast", kInPlace},
        {"adjust_saturation", "saturation",
         "In place. Works through a 64 KB table: raises MemoryError, the picture unchanged, "
         "when it cannot be had."},
        {"make_opaque", "opaque", kInPlace},
        {"isolate_channel", "channel",
         "In place. channel is a Channel or an integer; any other number than 0 to 3 leaves "
         "the picture unchanged."},
        {"posterize", "posterize", "In place. bits below 1 act as 1, above 8 as 8."},
        {"posterize_with_noise", "posterize-noise",
         std::string("In place. bits below 1 act as 1, above 8 as 8. ") + kNoise},
        {"ordered_dither", "dither-ordered", "In place. bits below 1 act as 1, above 8 as 8."},
        {"error_diffusion_dither",
         "dither-diffusion",
         "In place: only the positive part of each error passes on (the brightening form); "
         "signed_error_diffusion_dither is the standard one. bits below 1 act as 1, above 8 "
         "as 8.",
         {{"--signed", "signed_error_diffusion_dither"}}},
        {"signed_error_diffusion_dither",
         "dither-diffusion",
         "The standard Floyd-Steinberg, in place: the whole error passes on, negative parts "
         "too, so the picture keeps its mean brightness (what the tool's --signed does). bits "
         "below 1 act as 1, above 8 as 8.",
         {{"--signed", "signed_error_diffusion_dither"}}},
        {"convolve_kernel", "blur",
         "In place. kind is a KernelKind or an integer: 1 or less changes nothing, above 5 "
         "acts as 5."},
        {"sharpen", "sharpen",
         "In place. kind is a KernelKind or an integer: 1 or less changes nothing, above 5 "
         "acts as 5."},
        {"laplacian_edges", "edges",
         "In place. Keeps two rows of the picture while it works: raises MemoryError, the "
         "picture unchanged, when they cannot be had."},
        {"convolve_at", nullptr,
         "Stores into pixel (x, y), in place, the sum of its 5x5 neighbourhood weighted by "
         "kernel (25 weights, entry 5 (dx + 2) + (dy + 2)): each neighbour scaled by its "
         "weight and rounded on its own, the results added with saturation; alpha 255. A "
         "neighbour outside the picture is replaced per axis by the centre's coordinate; "
         "(x, y) outside changes nothing."},
        {"kernel_for_kind", nullptr,
         "The 25 weights convolve_kernel and sharpen use for kind (entry 5 (dx + 2) + (dy + "
         "2)), or None for 1 or less."},
        {"scale_image", "scale",
         "Returns a new Image. Raises ValueError for a size below 1 pixel or beyond 2^31 - 1 "
         "pixels, MemoryError where memory runs out; scaled_size tells the size first."},
        {"scaled_size", nullptr,
         "The size (width, height) scale_image would build, without the work: each length "
         "trunc(length x factor), 0 where that is below 1 or NaN, 2^31 where it is 2^31 or "
         "more."},
        {"rotate_image", "rotate",
         "Returns a new Image. Raises ValueError where the result would be nothing but opaque "
         "white or its canvas would pass 2^31 - 1 pixels, MemoryError where memory runs out."},
        {"trim_white", "trim",
         "Returns a new Image. Raises ValueError for a picture that is opaque white all over."},
        {"warp_image", "warp",
         "Returns a new Image. kind is a WarpKind: SINE_WAVE, POLAR_SQUARE or POLAR_SAME_SIZE "
         "(the tool's sine, polar and polar-same). Raises ValueError where POLAR_SQUARE's "
         "square would pass 2^31 - 1 pixels, MemoryError where memory runs out."},
        {"warped_size", nullptr,
         "The size (width, height) warp_image would build, without the work."},
        {"turn_image", "turn",
         "Returns a new Image. degrees is taken modulo 360; raises ValueError for a turn that "
         "is not a multiple of 90, MemoryError where memory runs out."},
        {"flip_image", "flip", kBuilds},
        {"flop_image", "flop", kBuilds},

        {"clamp_to_byte", nullptr,
         "x toward zero, held to 0..255: 254.99998 gives 254, -0.7 gives 0, NaN 0."},
        {"scale_channel", nullptr,
         "c x factor rounded, halves up (101 x 0.5 gives 51); a negative factor gives 0."},
        {"lerp_channel", nullptr,
         "(1 - t) x a + t x b, rounded: t = 0 gives a, t = 1 gives b, beyond 0..1 pushes past "
         "either end."},
        {"scale_pixel", nullptr, "scale_channel on all four channels of p."},
        {"lerp_pixel", nullptr, "lerp_channel on all four channel pairs of a and b."},
        {"add_pixels", nullptr, "Channel sums capped at 255, all four channels."},
        {"subtract_pixels", nullptr, "Channel differences a - b floored at 0, all four channels."},
        {"multiply_pixels", nullptr,
         "Integer channel products (not divided by 255) capped at 255, all four channels."},
        {"luma", nullptr, "(76 r + 150 g + 29 b) >> 8, at most 254; alpha plays no part."},
        {"posterize_pixel", nullptr,
         "r, g and b quantised to bits bits (truncated), alpha 255: what posterize does to "
         "each pixel."},
        {"is_opaque_white", nullptr, "True exactly when all four channels are 255."},
        {"random_pixel", nullptr,
         "Four draws of the C library's rand(), stored in a, b, g and r in that order: the "
         "noise operations' random pixel. Holds the GIL."},
        {"seed", nullptr,
         "Seeds the C library's rand(), which the noise operations draw from (the tool's "
         "--seed): the same seed and the same calls give the same noise. The generator is "
         "the process's own, shared with any other code that calls rand()."},

        {"load", nullptr,
         "Reads a picture: source is a path (str or os.PathLike) or the bytes of a file "
         "(bytes, bytearray, memoryview, any buffer). BMP, PNG, JPEG and WebP, told by the "
         "first bytes, never by the name (see formats for this build's). A file without alpha "
         "loads with alpha 0. max_pixels refuses a larger picture before anything is "
         "allocated for it: set it for files from strangers, since a few hundred bytes can "
         "describe a gigapixel picture. threads share BMP's rows; the other codecs decode on "
         "the calling thread.\n\n"
         "Raises OSError with the reason (FileNotFoundError, PermissionError, ... for the "
         "system's reasons; \"truncated PNG\", \"not a picture file\", ... for the contents), "
         "MemoryError where memory runs out."},
        {"save", nullptr,
         "Writes a picture: format \"bmp\", \"png\", \"jpeg\" (or \"jpg\") or \"webp\", by "
         "default told by the path's extension. quality (1..100) for JPEG and lossy WebP; "
         "alpha=True writes the alpha channel (PNG and WebP only); lossless=True for WebP. An "
         "earlier file is replaced atomically once the new one is complete; a failed save "
         "leaves no partial file. threads share the rows of BMP and PNG (the same file for every "
         "count); JPEG and WebP encode on the calling thread.\n\n"
         "Raises OSError with the reason (PermissionError, FileNotFoundError for a missing "
         "folder, ...), ValueError for an unknown format or options the format lacks, "
         "MemoryError where memory runs out."},
        {"encode", nullptr,
         "The bytes save would write, as bytes: format, quality, alpha and lossless as for "
         "save (threads share BMP's and PNG's rows). Raises OSError when the picture cannot be "
         "encoded (too large for the format), ValueError for an unknown format or options the "
         "format lacks."},
    };
    return table;
}

// The tool's texts for one operation; empty where the tool's table has no such field.
struct ToolText {
    std::string summary;
    std::string details;
    std::string alpha;
    std::string example;
    std::vector<std::pair<std::string, std::string>> arguments;  // tool name, meaning
    std::vector<std::string> names;                              // arguments and options
};

// The tool's table gains fields over time; each is read where the rows have it.
template <typename Operation>
ToolText toolText(const Operation& operation) {
    ToolText text;
    text.summary = operation.summary;
    if constexpr (requires { operation.details; }) text.details = operation.details;
    if constexpr (requires { operation.alpha; }) text.alpha = operation.alpha;
    if constexpr (requires { operation.example; }) {
        text.example = std::string("tesselane ") + operation.example + " IN OUT";
    }
    for (const auto& argument : operation.args) {
        text.names.push_back(argument.name);
        if constexpr (requires { argument.meaning; }) {
            if (argument.meaning[0] != '\0')
                text.arguments.push_back({argument.name, argument.meaning});
        }
    }
    if constexpr (requires { operation.options; }) {
        for (const auto& option : operation.options) {
            text.names.push_back(option.name);
            if (option.value) text.names.push_back(option.value->name);
            text.arguments.push_back({option.name, option.meaning});
        }
    } else if constexpr (requires { operation.option; }) {
        if (operation.option) {
            text.names.push_back(operation.option->name);
            text.names.push_back(operation.option->value.name);
        }
    }
    return text;
}

bool isWordCharacter(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_' || c == '-';
}

// text with each whole word of renames replaced; the tool's other argument names (upper case)
// become their lower-case Python names.
std::string renamed(const std::string& text, const Renames& renames,
                    const std::vector<std::string>& names) {
    Renames all = renames;
    for (const std::string& name : names) {
        bool given = false;
        for (const auto& rename : renames) given = given || rename.first == name;
        std::string lower = name;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (!given) all.push_back({name, lower});
    }
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [from, to] : all) {
            const size_t end = i + from.size();
            if (text.compare(i, from.size(), from) == 0 &&
                (i == 0 || !isWordCharacter(text[i - 1])) &&
                (end >= text.size() || !isWordCharacter(text[end]))) {
                out += "`" + to + "`";
                i = end;
                replaced = true;
                break;
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

std::string sentence(std::string text) {
    if (text.empty()) return text;
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    if (text.back() != '.') text += '.';
    return text;
}

// Paragraphs wrapped to width columns, an indented list line kept as a list line.
std::string wrapped(const std::string& text, size_t width = 76) {
    std::string out;
    std::istringstream paragraphs(text);
    std::string line;
    while (std::getline(paragraphs, line)) {
        const size_t indent = line.find_first_not_of(' ');
        if (indent == std::string::npos) {
            out += "\n";
            continue;
        }
        const std::string hanging(indent + (indent > 0 ? 4 : 0), ' ');
        std::istringstream words(line);
        std::string word;
        std::string current(indent, ' ');
        bool first = true;
        while (words >> word) {
            if (!first && current.size() + 1 + word.size() > width) {
                out += current + "\n";
                current = hanging + word;
            } else {
                current += (first ? "" : " ") + word;
            }
            first = false;
        }
        out += current + "\n";
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

std::string docstring(const Entry& entry,
                      const std::map<std::string, const tesselane::tool::Operation*>& tool) {
    // The keyword threads= closes the list of arguments.
    const auto withThreads = [&](std::string doc, std::string arguments) {
        if (takesThreads(entry.name)) arguments += std::string("\n    threads: ") + kThreads;
        if (!arguments.empty()) doc += "\n\nArguments:" + arguments;
        return doc;
    };
    const auto found = entry.tool != nullptr ? tool.find(entry.tool) : tool.end();
    if (found == tool.end()) {
        if (entry.tool != nullptr) {
            std::fprintf(stderr, "tesselane_python_docs: warning: the tool has no operation %s\n",
                         entry.tool);
        }
        return wrapped(withThreads(entry.text, ""));
    }
    const ToolText text = toolText(*found->second);
    const auto words = [&](const std::string& s) { return renamed(s, entry.renames, text.names); };
    std::string doc = sentence(words(text.summary)) + "\n\n" + entry.text;
    if (!text.details.empty()) doc += "\n\n" + words(text.details);
    if (!text.alpha.empty())
        doc += "\n\nAlpha: " + text.alpha + (text.alpha.back() == '.' ? "" : ".");
    std::string arguments;
    for (const auto& [name, meaning] : text.arguments) {
        arguments += "\n    " + words(name) + ": " + meaning;
    }
    doc = withThreads(doc, arguments);
    if (!text.example.empty()) doc += "\n\nCommand line: " + text.example;
    return wrapped(doc);
}

std::string identifier(const std::string& name) {
    std::string id = name;
    for (char& c : id) c = c == '.' ? '_' : c;
    return id;
}

std::string cString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n\"\n    \"";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

std::string pythonString(const std::string& text, const std::string& indent) {
    std::string out = indent + "\"\"\"";
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\') out += '\\';
        if (text[i] == '"' && text.compare(i, 3, "\"\"\"") == 0) out += '\\';
        out += text[i];
        if (text[i] == '\n' && i + 1 < text.size() && text[i + 1] != '\n') out += indent;
    }
    if (text.find('\n') != std::string::npos) out += "\n" + indent;
    return out + "\"\"\"";
}

bool writeFile(const char* path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out) std::fprintf(stderr, "tesselane_python_docs: cannot write %s\n", path);
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tesselane_python_docs HEADER STUB_TEMPLATE STUB\n", stderr);
        return 2;
    }
    std::map<std::string, const tesselane::tool::Operation*> tool;
    for (const auto* operation : tesselane::tool::allOperations())
        tool[operation->name] = operation;

    std::map<std::string, std::string> docs;
    std::string header =
        "// Made by tesselane_python_docs from python/make_docs.cpp and the tool's table.\n"
        "#pragma once\n\nnamespace tesselane::python::docs {\n\n";
    for (const Entry& entry : entries()) {
        const std::string doc = docstring(entry, tool);
        docs[entry.name] = doc;
        header += "inline constexpr char " + identifier(entry.name) + "[] =\n    " + cString(doc) +
                  ";\n\n";
    }
    header += "}  // namespace tesselane::python::docs\n";

    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tesselane_python_docs: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string stub;
    std::string line;
    std::map<std::string, bool> used;
    while (std::getline(in, line)) {
        const size_t at = line.find_first_not_of(' ');
        if (at == std::string::npos || line.compare(at, 5, "@doc ") != 0) {
            stub += line + "\n";
            continue;
        }
        const std::string name = line.substr(at + 5, line.rfind('@') - at - 5);
        const auto found = docs.find(name);
        if (found == docs.end()) {
            std::fprintf(stderr, "tesselane_python_docs: %s: no docstring for %s\n", argv[2],
                         name.c_str());
            return 1;
        }
        used[name] = true;
        stub += pythonString(found->second, line.substr(0, at)) + "\n";
    }
    for (const Entry& entry : entries()) {
        if (!used[entry.name]) {
            std::fprintf(stderr, "tesselane_python_docs: %s has no @doc %s@ line\n", argv[2],
                         entry.name);
            return 1;
        }
    }
    return writeFile(argv[1], header) && writeFile(argv[3], stub) ? 0 : 1;
}
