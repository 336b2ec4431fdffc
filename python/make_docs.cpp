// Writes the Python package's docstrings and type stubs:
//     tesselane_python_docs HEADER STUB_TEMPLATE STUB
// HEADER gets the docstrings of what the extension binds by hand (the module, Image, the colour
// arithmetic, the files, Random), as C++ constants; the extension makes the operations'
// docstrings and signatures from the registry at run time, through python/describe.h, which
// this program uses too for their stubs. In STUB_TEMPLATE a line "@doc NAME@" becomes NAME's
// docstring, indented as the line is; "@enums@" becomes the classes of the enums the
// registry's rows make, and "@operations@" the operations' functions.

#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "python/describe.h"
#include "tesselane/ops/registry.h"

namespace {

using tesselane::python::kThreadsText;
using tesselane::python::wrapped;

// One docstring written by hand. Its name is the key that a "@doc NAME@" line of the template asks
// for and, through identifier, the name of its C++ constant in HEADER. threads set to true makes
// docstring(Entry) append the threads argument.
struct Entry {
    // Points at a string literal, so the name needs no storage of its own.
    const char* name;      // as Python spells it; "Image.crop" for a method
    // The blank lines between paragraphs survive wrapped, which turns each into an empty line.
    std::string text;      // paragraphs separated by blank lines
    bool threads = false;  // takes the keyword threads=
};

// Built once in a function-local static on the first call. The table's order has no effect on the
// output: main copies it into a std::map keyed by name, so the constants come out sorted, and an
// entry repeated under the same name would keep only its last text.
const std::vector<Entry>& entries() {
    // The four entries ending in true (load, save, apply_chain and encode) are the ones whose
    // docstring gets the threads argument; every other entry keeps the default false.
    static const std::vector<Entry> table = {
        {"module",
         "Tesselane from Python: pictures as numpy arrays, every operation of the library, "
         "every file format.\n\n"
         "Image holds an RGBA picture; numpy.asarray(image) (or image.array) is a writable "
         "(height, width, 4) uint8 view of its pixels, without a copy. Operations that adjust "
         "a picture work in place and return None; those that build one return a new Image. "
         "load, save and encode read BMP, PNG, JPEG, WebP, GIF, TIFF, HEIF and AVIF and write all "
         "but GIF. Operations release "
         "the GIL while they run, so threads working on different pictures run at once; one "
         "picture used from several threads at once is the caller's to order."},
        {"Image",
         "An RGBA picture: height rows of width pixels, each four bytes r, g, b, a.\n\n"
         "It exposes its pixels through the buffer protocol: numpy.asarray(image) and "
         "image.array are writable (height, width, 4) uint8 views without a copy (index "
         "[y, x, channel]); writes through them reach the picture, and a view keeps the "
         "picture alive. No operation changes a picture's size in place, so views stay valid.\n\n"
         "The view holds the raw RGBA, alpha included: a picture from a file without alpha "
         "(JPEG, RGB PNG, 24-bit BMP) has alpha 0 in every pixel, which is no transparency "
         "(has_alpha is False) but shows nothing in PIL.Image.fromarray(numpy.asarray(image)). "
         "Use image.to_pil(), which gives RGB for such a picture, or the view's [..., :3].\n\n"
         "Pictures pickle (pixels, size, sample_mode, has_alpha, resolution and metadata), so "
         "they cross to multiprocessing workers and Dask."},
        {"Image.blank",
         "A blank picture of width x height, every pixel (255, 255, 255, 0).\n\n"
         "Raises ValueError for a size below 1 or beyond 2^31 - 1 pixels, MemoryError when "
         "memory runs out."},
        {"Image.from_array",
         "A picture copied from an array of uint8 or uint16 samples, in whatever layout the "
         "array's strides describe (any object with the buffer protocol, or nested lists "
         "through numpy): shape (height, width, 4) RGBA or (height, width, 2) grey and alpha, "
         "which carry alpha (has_alpha True); (height, width, 3) RGB or (height, width) grey "
         "with alpha= the alpha of every pixel (0 to 255). Grey gives R = G = B. uint16 "
         "samples become 8-bit as the codecs round 16-bit files: (v * 255 + 32767) // 65535. "
         "alpha=0 follows the rule of files without alpha (has_alpha False: alpha 0 that is no "
         "transparency); any other alpha= gives has_alpha True.\n\n"
         "Raises TypeError for samples of another type (float64, strings, ...), ValueError for "
         "another shape, or alpha missing or out of place."},
        {"Image.from_pil",
         "A picture from a Pillow image: RGB, RGBA, L, LA, P (through Pillow's convert: to "
         "RGBA when the palette has a transparent entry, else RGB) and I;16 (16-bit grey, "
         "rounded to 8 bits as from_array does). RGB, L and I;16 give has_alpha False and alpha "
         "0, as a file without alpha loads; RGBA and LA bring their alpha. info's "
         "\"icc_profile\", \"exif\" (and the orientation in it), \"xmp\" (or PNG's "
         "\"XML:com.adobe.xmp\") and \"dpi\" become the picture's icc_profile, exif, "
         "orientation, xmp and pixels_per_meter. Two copies of the pixels: Pillow's tobytes() "
         "(Pillow gives no view of its memory) and the conversion into the picture.\n\n"
         "Raises ValueError for another mode (convert it first), TypeError for what is not a "
         "PIL.Image.Image."},
        {"Image.to_pil",
         "The picture as a Pillow image: mode RGBA when has_alpha, else RGB (the alpha 0 of a "
         "picture from a file without alpha is no transparency, so it shows). RGBA shares the "
         "picture's memory without a copy (Pillow's frombuffer: read-only to Pillow, which "
         "copies before its first write of its own; later changes to the picture show in it "
         "until then); RGB is one copy. info gets \"icc_profile\", \"exif\" (\"Exif\\0\\0\" "
         "first, as Pillow reads a JPEG's), \"xmp\" and \"dpi\" from the picture."},
        {"Image.has_alpha",
         "Whether the alpha channel means something: True for a picture from a file or an "
         "array with alpha, or one an operation gave alpha; False for a picture from a file "
         "without alpha, whose alpha 0 in every pixel is no transparency (save and to_pil "
         "show it opaque). Settable."},
        {"Image.icc_profile",
         "The ICC colour profile of the file the picture came from, as stored (b\"\" for "
         "none); written back where the format carries one. Settable."},
        {"Image.exif",
         "The EXIF of the file the picture came from as a TIFF structure (\"II*\\0\" or "
         "\"MM\\0*\" first; b\"\" for none). Setting it takes Pillow's and a JPEG's "
         "\"Exif\\0\\0\" first too, which is dropped, and sets orientation from it."},
        {"Image.xmp",
         "The XMP packet of the file the picture came from (\"\" for none). Settable."},
        {"Image.orientation",
         "The EXIF orientation, 1 to 8: 1 when the stored rows are upright (or nothing says), "
         "6 when the picture is to be turned 90 degrees clockwise to show upright, ... Setting "
         "it sets the one in exif too, where exif has one; ValueError outside 1..8."},
        {"Image.array",
         "The pixels as a writable numpy array of shape (height, width, 4), uint8, without a "
         "copy; it keeps the picture alive. The raw RGBA: alpha 0 in every pixel of a picture "
         "from a file without alpha (has_alpha False), which Pillow's fromarray would show as "
         "nothing; to_pil() gives such a picture as RGB."},
        {"Image.width", "The number of columns."},
        {"Image.height", "The number of rows."},
        {"Image.size", "(width, height)."},
        {"Image.sample_mode",
         "How the geometric operations and sample() read this picture between pixels (a "
         "SampleMode); results they build come back in NEAREST."},
        {"Image.pixels_per_meter",
         "The resolution (x, y) in pixels per metre, from the file the picture was loaded "
         "from (3780, 96 dpi, otherwise); save writes it where the format has one."},
        {"Image.copy", "A copy of the picture and its metadata, in NEAREST mode."},
        {"Image.sample",
         "The picture read at the real position (x, y) as sample_mode says, as a tuple "
         "(r, g, b, a): NEAREST the pixel at the truncated position, BILINEAR four pixels "
         "weighted, GAUSSIAN_5X5 the binomial window. Opaque white outside the picture."},
        {"convolve_at",
         "Stores into pixel (x, y), in place, the sum of its 5x5 neighbourhood weighted by "
         "kernel (25 weights, entry 5 (dx + 2) + (dy + 2)): each neighbour scaled by its "
         "weight and rounded on its own, the results added with saturation; alpha 255. A "
         "neighbour outside the picture is replaced per axis by the centre's coordinate; "
         "(x, y) outside changes nothing."},
        {"kernel_for_kind",
         "The 25 weights convolve_kernel and sharpen use for kind (entry 5 (dx + 2) + (dy + "
         "2)), or None for 1 or less."},
        {"scaled_size",
         "The size (width, height) scale_image would build, without the work: each length "
         "trunc(length x factor), 0 where that is below 1 or NaN, 2^31 where it is 2^31 or "
         "more."},
        {"warped_size", "The size (width, height) warp_image would build, without the work."},
        {"to_srgb",
         "Converts the picture's colours in place from its ICC profile (icc_profile) to sRGB "
         "through Little CMS and drops the profile; a picture without one is taken as sRGB and "
         "left alone. intent is \"perceptual\" (the whole gamut compressed, as photographs "
         "want) or \"relative\" (relative colorimetric: colours sRGB holds kept exactly, the "
         "others clipped). Alpha is left as it is. Raises ValueError for a profile that cannot "
         "be read or is not for RGB or grey pictures, and where the build lacks Little CMS."},
        {"clamp_to_byte",
         "x toward zero, held to 0..255: 254.99998 gives 254, -0.7 gives 0, NaN 0."},
        {"scale_channel",
         "c x factor rounded, halves up (101 x 0.5 gives 51); a negative factor gives 0."},
        {"lerp_channel",
         "(1 - t) x a + t x b, rounded: t = 0 gives a, t = 1 gives b, beyond 0..1 pushes past "
         "either end."},
        {"scale_pixel", "scale_channel on all four channels of p."},
        {"lerp_pixel", "lerp_channel on all four channel pairs of a and b."},
        {"add_pixels", "Channel sums capped at 255, all four channels."},
        {"subtract_pixels", "Channel differences a - b floored at 0, all four channels."},
        {"multiply_pixels",
         "Integer channel products (not divided by 255) capped at 255, all four channels."},
        {"luma", "(76 r + 150 g + 29 b) >> 8, at most 254; alpha plays no part."},
        {"posterize_pixel",
         "r, g and b quantised to bits bits (truncated), alpha 255: what posterize does to "
         "each pixel."},
        {"is_opaque_white", "True exactly when all four channels are 255."},
        {"random_pixel",
         "Four draws of the module's generator, stored in a, b, g and r in that order: the "
         "noise operations' random pixel. The generator has the sequence of the GNU C "
         "library's rand() on every system."},
        {"seed",
         "Seeds the module's generator, which the noise operations draw from unless they are "
         "given a Random (the tool's --seed): the same seed and the same calls give the same "
         "noise, on every system. Before any seed() it is as seeded with 1."},
        {"Random",
         "A generator of random numbers for the noise operations (random=): the sequence of "
         "the GNU C library's rand() on every system, so that Random(n) gives the noise the "
         "tool's --seed n gives. Each call takes it for its whole run."},
        {"Random.init", "A generator seeded with seed (0 counts as 1)."},
        {"Random.reseed", "Starts the sequence of seed over."},
        {"Random.next", "The next number, 0 to 2^31 - 1: what rand() would give next."},
        {"Random.pixel", "Four draws stored in a, b, g and r in that order, as random_pixel."},
        {"load",
         "Reads a picture: source is a path (str or os.PathLike), a binary file object "
         "(anything with read(), read to its end) or the bytes of a file (bytes, bytearray, "
         "memoryview, any buffer). BMP, PNG, JPEG, WebP, GIF, TIFF, HEIF and AVIF, told by the "
         "first bytes, never by the name (see formats for this build's). A file without alpha "
         "loads with alpha 0. max_pixels refuses a larger picture before anything is "
         "allocated for it: set it for files from strangers, since a few hundred bytes can "
         "describe a gigapixel picture. It counts what a decoder needs beside the picture at "
         "full size (a progressive JPEG's coefficients, a lossless WebP's ARGB image) as "
         "pixels of 4 bytes too, past their first 16 MiB, so that a load holds at most 4 "
         "bytes times max_pixels and 16 MiB. threads share BMP's rows; the other codecs decode on "
         "the calling thread.\n\n"
         "Raises OSError with the reason (FileNotFoundError, PermissionError, ... for the "
         "system's reasons; \"truncated PNG\", \"not a picture file\", ... for the contents), "
         "MemoryError where memory runs out.",
         true},
        {"save",
         "Writes a picture to path, a path (str or os.PathLike) or a binary file object "
         "(anything with write(), given the encoded bytes in one call): format \"bmp\", "
         "\"png\", \"jpeg\" (or \"jpg\"), \"webp\", \"tiff\", \"avif\" or \"heif\", "
         "by default told by the extension of the path or of the file object's name (give "
         "format= for one without a name). quality (1..100) for JPEG, lossy WebP, AVIF and "
         "HEIF; alpha: PNG, WebP, TIFF, AVIF and HEIF carry the picture's alpha when it has one "
         "(Image.has_alpha) and no alpha otherwise; alpha=True always writes an alpha channel "
         "(opaque where the picture has none), alpha=False never. lossless=True for WebP. An "
         "earlier file is replaced atomically once the new one is complete, keeping its "
         "permissions, ACL and extended attributes; a failed save leaves no partial file. A "
         "file the caller may not write is refused (PermissionError); a writable file in a "
         "folder where no new file may be made is written in place, which is not atomic. "
         "Ctrl-C during a save raises KeyboardInterrupt alone, not the error of a save it "
         "stopped. threads share the rows of BMP and PNG (the same file for every count); the "
         "others encode on the calling thread.\n\n"
         "Raises OSError with the reason (PermissionError, FileNotFoundError for a missing "
         "folder, ...), ValueError for an unknown format or options the format lacks, "
         "MemoryError where memory runs out.",
         true},
        {"apply_chain",
         "The tool's chain of operations on a picture, with the tool's bytes: words are its "
         "words, as a str (\"blur binomial5 patchwork --tile 12\") or a list of them, "
         "--seed and --limit-pixels among them. image is an Image, left as it is, or a "
         "(height, width, 4) uint8 array (alpha that means something, as Image(array) takes "
         "it); the result is a new Image, carrying the picture's metadata as the tool does, or "
         "a new array. The noise operations draw from a generator seeded with the words' "
         "--seed, else seed, else 1, as each file of the tool is (--seed random draws one). "
         "The tool's turn by the EXIF orientation on reading is load's part, not the chain's: "
         "auto-orient does it.\n\n"
         "Raises ValueError for words that are no chain (with the tool's message), a seed given "
         "twice, or a step that refuses the picture or passes the chain's pixel limit; "
         "TypeError for an image that is neither; MemoryError where memory runs out.",
         true},
        {"encode",
         "The bytes save would write, as bytes: format, quality, alpha and lossless as for "
         "save (threads share BMP's and PNG's rows). Raises OSError when the picture cannot be "
         "encoded (too large for the format), ValueError for an unknown format or options the "
         "format lacks.",
         true},
    };
    return table;
}

// Uses the same "Arguments:" block and kThreadsText as docstringOf in python/describe.cpp, so
// threads= reads alike in hand-written and generated docstrings. The result is wrapped to 76
// columns.
std::string docstring(const Entry& entry) {
    std::string text = entry.text;
    if (entry.threads) text += std::string("\n\nArguments:\n    threads: ") + kThreadsText;
    return wrapped(text);
}

// Python names with dots become valid C++ identifiers: "Image.crop" gives Image_crop, while "load"
// stays load.
std::string identifier(const std::string& name) {
    std::string id = name;
    for (char& c : id) c = c == '.' ? '_' : c;
    return id;
}

// Builds a C++ string literal. Quotes and backslashes get a backslash, and each newline becomes an
// escaped \n that ends the literal, with the next literal opened on a new line four spaces in.
// Adjacent literals concatenate, so "A.\n\nB." comes out as the three literals "A.\n", "\n" and
// "B.".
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

// Builds a triple-quoted Python literal that starts at indent. Backslashes are doubled so
// sequences such as \0 in the text stay as written, and a quote that begins three in a row gets a
// backslash. After each newline, indent is added unless the next character is another newline, so
// blank lines carry no trailing spaces. A multi-line text closes its quotes on a line of their
// own. "A.\n\nB." with four spaces gives four lines: the indent and the opening quotes with A., an
// empty line, the indent and B., then the indent and the closing quotes.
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

// The classes of the enums the registry's rows make, as the stub declares them.
std::string enumStubs() {
    // Each distinct enum name, as pythonEnums finds it in registry order, becomes a class deriving
    // from _Enum, with its docstring wrapped and indented four spaces. Only words with a Python
    // spelling are declared, each as a ClassVar of the class, and a blank line follows each class.
    std::string out;
    for (const tesselane::ops::ArgSpec* spec : tesselane::python::pythonEnums()) {
        const std::string name = spec->pythonEnum->name;
        out += "class " + name + "(_Enum):\n" +
               pythonString(wrapped(spec->pythonEnum->doc), "    ") + "\n";
        for (const tesselane::ops::NamedValue& word : spec->words) {
            if (word.python != nullptr) {
                out += "    " + std::string(word.python) + ": ClassVar[" + name + "]\n";
            }
        }
        out += "\n";
    }
    return out;
}

// The operations' functions, as the stub declares them.
std::string operationStubs() {
    // Each function of pythonFunctions, in the same order and variants included, becomes its def
    // line followed by its docstring indented four spaces and a blank line.
    std::string out;
    for (const tesselane::python::PythonFunction& function : tesselane::python::pythonFunctions()) {
        out += tesselane::python::stubDefinition(function) + "\n" +
               pythonString(tesselane::python::docstring(function), "    ") + "\n\n";
    }
    return out;
}

// Opened in binary mode, so newlines are written as "\n" on every system. Closing before the check
// makes a failed flush count, as well as a failed open or write; any of these prints the path to
// stderr and returns false.
bool writeFile(const char* path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
    out.close();
    if (!out) std::fprintf(stderr, "tesselane_python_docs: cannot write %s\n", path);
    return static_cast<bool>(out);
}

}  // namespace

// Exits 2 for a wrong argument count. It exits 1 when the template cannot be read, a "@doc" line
// names no docstring, a docstring has no "@doc" line, or a file cannot be written. Both outputs
// are built in memory and written only after the template has passed every check, so a failed
// check leaves HEADER and STUB untouched.
int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: tesselane_python_docs HEADER STUB_TEMPLATE STUB\n", stderr);
        return 2;
    }
    // Keyed and sorted by Python name and filled through docstring(Entry); the loop after the
    // template checks that each one was used.
    std::map<std::string, std::string> docs;
    for (const Entry& entry : entries()) docs[entry.name] = docstring(entry);
    // Image.crop is the crop operation, bound as a method of the picture.
    const tesselane::ops::Operation& crop = *tesselane::ops::findOperation("crop");
    // The crop row's docstring is made from its alternative arguments, as the method takes them,
    // and its pythonText. rowDocstring adds threads only where the row takes them and lists no
    // options.
    docs["Image.crop"] = tesselane::python::rowDocstring(crop, crop.pythonText, true);

    // Each docstring becomes an inline constexpr char array named by identifier, in name order:
    // "Image.width" gives Image_width holding "The number of columns.".
    std::string header =
        "// Made by tesselane_python_docs from python/make_docs.cpp and the registry.\n"
        "#pragma once\n\nnamespace tesselane::python::docs {\n\n";
    for (const auto& [name, doc] : docs) {
        header +=
            "inline constexpr char " + identifier(name) + "[] =\n    " + cString(doc) + ";\n\n";
    }
    header += "}  // namespace tesselane::python::docs\n";

    // The template is read line by line in binary mode. Every line not replaced is written back
    // with its "\n" restored, since getline drops it.
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tesselane_python_docs: cannot read %s\n", argv[2]);
        return 1;
    }
    std::string stub;
    std::string line;
    std::map<std::string, bool> used;
    while (std::getline(in, line)) {
        // at is the count of leading spaces. The two markers below match only as whole, unindented
        // lines, while a "@doc" line may be indented.
        const size_t at = line.find_first_not_of(' ');
        if (line == "@enums@") {
            stub += enumStubs();
            continue;
        }
        if (line == "@operations@") {
            stub += operationStubs();
            continue;
        }
        // A blank line, or one whose first non-space text is not "@doc ", is copied as it stands.
        if (at == std::string::npos || line.compare(at, 5, "@doc ") != 0) {
            stub += line + "\n";
            continue;
        }
        // The name lies between "@doc " and the last '@'. For "    @doc Image.width@", at is 4 and
        // the last '@' is at 20, so the length 20 - 4 - 5 = 11 gives "Image.width".
        const std::string name = line.substr(at + 5, line.rfind('@') - at - 5);
        const auto found = docs.find(name);
        // An unknown name stops the program with nothing written.
        if (found == docs.end()) {
            std::fprintf(stderr, "tesselane_python_docs: %s: no docstring for %s\n", argv[2],
                         name.c_str());
            return 1;
        }
        // A name may be used by several lines; used only records that it appeared.
        used[name] = true;
        // line.substr(0, at) is exactly the spaces before "@doc", so the opening quotes sit where
        // the marker was and the continuation lines align with them.
        stub += pythonString(found->second, line.substr(0, at)) + "\n";
    }
    // Every docstring, Image.crop included, must be asked for by the template at least once, so a
    // table entry with no place in the stub makes the program exit 1. used[name] inserts false for
    // a name never seen, which reads as unused.
    for (const auto& [name, doc] : docs) {
        if (!used[name]) {
            std::fprintf(stderr, "tesselane_python_docs: %s has no @doc %s@ line\n", argv[2],
                         name.c_str());
            return 1;
        }
    }
    // HEADER is written first, and && skips STUB when that write fails; either failure gives exit
    // 1.
    return writeFile(argv[1], header) && writeFile(argv[3], stub) ? 0 : 1;
}
