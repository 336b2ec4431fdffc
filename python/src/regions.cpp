// What tesselane.dask builds on, private to the package (underscore names): chains in the
// tool's words, runs of steps planned by region (tesselane/ops/region.h), strips of in-order
// steps with what each leaves for the next, and pictures read and written a strip of rows at a
// time (tesselane/codecs/rows.h). Beside them the public apply_chain, the tool's chain on one
// picture. Every computation runs without the GIL.
//
// The state a chain's run carries from step to step (the sample mode and the generator) crosses
// into Python as plain values, an int and bytes, so that a piece of work can be sent to another
// process and computed there the same.

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "python/src/binding.h"
#include "tesselane/codecs/codecs.h"
#include "tesselane/codecs/rows.h"
#include "tesselane/ops/chain.h"
#include "tesselane/ops/region.h"
#include "tesselane_python_docs.h"

namespace tesselane::python {
namespace {

using py::arg;
using Array = py::array_t<uint8_t, py::array::c_style | py::array::forcecast>;

// The generator as bytes and back. Random is a standard-layout class of its 31 words and then
// the two indices of its ring, front and rear (tesselane/core/random.h); bytes that do not hold
// two such indices three places apart are refused, so that no state read back indexes outside
// the ring.
static_assert(std::is_trivially_copyable_v<Random> && std::is_standard_layout_v<Random>);
// The byte form puts the two ring indices right after the words, at offset 31 * 4 = 124, which is
// where randomOf reads them back.
constexpr size_t kRandomWords = 31;
// With 4-byte words and int indices this pins the layout to 124 + 2 * sizeof(int) bytes with no
// padding or further members, so the fixed offsets in randomBytes and randomOf land on the fields
// they mean.
static_assert(sizeof(Random) == kRandomWords * 4 + 2 * sizeof(int));

// Copies the generator's in-memory representation as it stands: the 31 words, then front and rear.
// A chain's run can hand this on and later resume the same sequence with randomOf.
py::bytes randomBytes(const Random& random) {
    return py::bytes(reinterpret_cast<const char*>(&random), sizeof random);
}

// Rebuilds a generator from randomBytes' form. Only the length and the two indices are checked;
// the words are taken as they come. For example rear 0 needs front 3, and rear 29 needs front (29
// + 3) % 31 = 1.
Random randomOf(const py::bytes& state) {
    // The conversion copies the Python bytes into a std::string whose size can be compared with
    // sizeof(Random).
    const std::string bytes = state;
    if (bytes.size() != sizeof(Random)) {
        throw py::value_error("not a generator state of this build of tesselane");
    }
    int indices[2];
    // memcpy reads the ints from the string's buffer at any alignment, where casting the pointer
    // would not.
    std::memcpy(indices, bytes.data() + kRandomWords * 4, sizeof indices);
    const int front = indices[0];
    const int rear = indices[1];
    const int words = static_cast<int>(kRandomWords);
    // The bounds come first, and || stops at the first failing test, so rear + 3 is only computed
    // for a rear already in 0..30.
    if (front < 0 || front >= words || rear < 0 || rear >= words || (rear + 3) % words != front) {
        throw py::value_error("not a generator state of this build of tesselane");
    }
    Random random;
    // Copies the whole state once the indices have passed, so the returned Random carries exactly
    // the words and indices that were given.
    std::memcpy(static_cast<void*>(&random), bytes.data(), sizeof random);
    return random;
}

// A chain of the tool's words with its seed settled: the words' --seed, else seed=, else 1;
// --seed random draws one here, once, so that every piece of the work sees the same.
struct PythonChain {
    // Kept as split from the caller's input, because pickling sends these words and the seed, and
    // the chain is parsed from them again.
    std::vector<std::string> words;
    // Parsed from words. makeChain and unpickling leave randomSeed false, so only seed says how
    // the generator starts.
    ops::Chain chain;

    // Every fresh generator for this chain is Random(seed()): start_random, apply_chain, steps,
    // and a plan made without random_state. Repeated runs therefore draw the same numbers.
    uint32_t seed() const { return chain.seed.value_or(1); }
    // __len__ counts parsed steps, not words.
    size_t size() const { return chain.steps.size(); }

    // A negative index is refused instead of counting from the end as a Python sequence would.
    const ops::Step& step(int64_t index) const {
        if (index < 0 || static_cast<size_t>(index) >= chain.steps.size()) {
            throw py::index_error("no step " + std::to_string(index) + " in the chain");
        }
        return chain.steps[static_cast<size_t>(index)];
    }

    // The steps [first, last) as a chain of their own, with this chain's settings.
    ops::Chain part(int64_t first, int64_t last) const {
        // Checked before the iterators are formed, so begin() + first and begin() + last stay
        // within the steps. first == last gives a chain with no steps.
        checkRange(first, last);
        ops::Chain sub;
        sub.seed = chain.seed;
        sub.limitPixels = chain.limitPixels;
        sub.steps.assign(chain.steps.begin() + first, chain.steps.begin() + last);
        return sub;
    }

    // For a 3-step chain, (0, 3) and (3, 3) pass while (2, 1) and (0, 4) are refused. Because last
    // >= first >= 0 has been checked, the cast of last to size_t keeps its value.
    void checkRange(int64_t first, int64_t last) const {
        if (first < 0 || last < first || static_cast<size_t>(last) > chain.steps.size()) {
            throw py::index_error("steps " + std::to_string(first) + ".." + std::to_string(last) +
                                  " are not in the chain");
        }
    }
};

// A str is split on whitespace, so "a  b\tc" gives three words and an empty str none. Only the
// list form can hold a word that contains a space.
std::vector<std::string> wordsOf(const py::object& words) {
    if (py::isinstance<py::str>(words)) {
        std::vector<std::string> split;
        std::istringstream in(words.cast<std::string>());
        for (std::string word; in >> word;) split.push_back(word);
        return split;
    }
    try {
        // Any Python sequence of str converts. A sequence of anything else surfaces as the
        // TypeError below instead of pybind11's cast error.
        return words.cast<std::vector<std::string>>();
    } catch (const py::cast_error&) {
        throw py::type_error("a chain is a str of the tool's words, or a list of them");
    }
}

// Parses the words, then settles the seed in one place. seed= is range-checked and conflicts with
// any --seed in the words, and a random seed is drawn here, so the chain leaves with a fixed seed.
std::shared_ptr<PythonChain> makeChain(const py::object& words, std::optional<int64_t> seed) {
    auto made = std::make_shared<PythonChain>();
    made->words = wordsOf(words);
    Failure failure;
    if (!ops::parseChain(made->words, made->chain, &failure)) throw py::value_error(failure.reason);
    if (seed) {
        // randomSeed is tested too, so seed= alongside "--seed random" is refused as well as
        // alongside a number.
        if (made->chain.seed || made->chain.randomSeed) {
            throw py::value_error("the seed is given twice: by --seed and by seed=");
        }
        if (*seed < 0 || *seed > UINT32_MAX) {
            throw py::value_error("seed must be in 0..4294967295");
        }
        made->chain.seed = static_cast<uint32_t>(*seed);
    }
    // This is reached with randomSeed set only when seed= was absent, since the conflict above
    // throws. Clearing the flag makes seed() report the drawn value, and that value is what
    // pickling sends to other processes.
    if (made->chain.randomSeed) {
        made->chain.seed = std::random_device{}();
        made->chain.randomSeed = false;
    }
    return made;
}

// The names the Python side receives for a step's tiling. The trailing "" is reached only by a
// value outside the four enumerators.
const char* tilingName(ops::Tiling tiling) {
    switch (tiling) {
        case ops::Tiling::AnyRegion:
            return "any-region";
        case ops::Tiling::RowsInOrder:
            return "rows-in-order";
        case ops::Tiling::ColumnsInOrder:
            return "columns-in-order";
        case ops::Tiling::WholePicture:
            return "whole-picture";
    }
    return "";
}

// Refuses zero or negative sizes. No upper limit is applied here.
ops::Size sizeOf(int64_t width, int64_t height) {
    if (width < 1 || height < 1) throw py::value_error("a picture is at least 1 x 1");
    return ops::Size{width, height};
}

// Only the tuple's length is checked here. An element that is not an integer fails in the cast,
// and the values are not range-checked.
ops::Rect rectOf(const py::tuple& rect, const char* name) {
    if (rect.size() != 4) {
        throw py::value_error(std::string(name) + " must be (x, y, width, height)");
    }
    return ops::Rect{rect[0].cast<int64_t>(), rect[1].cast<int64_t>(), rect[2].cast<int64_t>(),
                     rect[3].cast<int64_t>()};
}

py::tuple rectTuple(const ops::Rect& rect) {
    return py::make_tuple(rect.x, rect.y, rect.width, rect.height);
}

// A picture holding a (height, width, 4) uint8 array's pixels.
std::unique_ptr<Image> imageOf(const Array& array, const char* name) {
    // The array_t type has already forced the data to C-contiguous uint8, so once the last axis is
    // 4 the pixels lie as dense rows and one memcpy of height * width * 4 bytes copies them.
    if (array.ndim() != 3 || array.shape(2) != 4) {
        throw py::value_error(std::string(name) + " must be a (height, width, 4) uint8 array");
    }
    const int32_t height = checkedInt32(array.shape(0), "height");
    const int32_t width = checkedInt32(array.shape(1), "width");
    Failure failure;
    // The array is held by the caller's reference for the whole call, so its memory stays valid
    // while the allocation and copy run without the GIL.
    std::unique_ptr<Image> image = withoutGil([&]() -> std::unique_ptr<Image> {
        auto made = Image::tryCreate(width, height, &failure);
        if (made) {
            std::memcpy(static_cast<void*>(made->pixels.get()), array.data(),
                        static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        }
        return made;
    });
    return built(std::move(image), failure);
}

// The picture's pixels as a (height, width, 4) uint8 array without a copy: the array keeps
// the picture.
py::array arrayOf(std::unique_ptr<Image> image) {
    // The reference is taken before the unique_ptr moves into a Python object. Moving the pointer
    // does not move the Image, so this reference and its pixel pointer stay valid.
    const Image& pixels = *image;
    // owner becomes the array's base, so the picture lives as long as the array or any view of it
    // does.
    const py::object owner = py::cast(std::move(image));
    const auto width = static_cast<py::ssize_t>(pixels.width);
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(pixels.height), width, 4};
    // Byte strides for rows, pixels and channels. For example a width of 640 gives (2560, 4, 1).
    const std::vector<py::ssize_t> strides = {width * 4, 4, 1};
    return py::array(py::dtype::of<uint8_t>(), shape, strides,
                     reinterpret_cast<const uint8_t*>(pixels.pixels.get()), owner);
}

// An in-order step's leftovers from one strip for the next; stays in the process that made it.
// A strip takes them out of the one it is given (spent) and hands on a new one, so that a
// strip computed twice from the same leftovers fails instead of going on from the wrong ones.
struct PythonCarry {
    // Empty for the first strip, and for steps that leave nothing between strips.
    std::unique_ptr<ops::Carry> carry;
    // Set once a strip has taken this carry's leftovers. From then on the carry object is an empty
    // shell.
    bool spent = false;
};

// The context a step of the chain starts with.
ops::StepContext contextOf(int32_t sampleMode, Random& random, int64_t threads) {
    // The context points at the caller's Random rather than holding a copy. The steps advance that
    // generator, and the caller reads it back afterwards with randomBytes. random must outlive
    // every use of the context.
    ops::StepContext context;
    context.threads = threadsOf(threads);
    context.sampleMode = sampleMode;
    context.random = &random;
    return context;
}

// The notes the steps added to the context, copied into a Python list of their converted values.
py::list notesOf(const ops::StepContext& context) { return py::cast(context.notes); }

// A run of region steps planned for a source size, and what made it, so that it pickles.
struct PythonPlan {
    // Shared with the _Chain object and any other plans, and pickled along with the plan so that
    // unpickling can parse it and plan again.
    std::shared_ptr<PythonChain> chain;
    // The plan covers steps [first, last) of the chain.
    int64_t first = 0;
    int64_t last = 0;
    // width and height are the source size the plan was made for.
    int64_t width = 0;
    int64_t height = 0;
    int32_t sampleMode = Nearest;
    // The generator state the plan started from, kept so a pickled plan is rebuilt from the same
    // start and plans the same.
    py::bytes random;
    // Not pickled itself: unpickling calls makePlan with the stored inputs, which computes this
    // again.
    ops::RegionPlan plan;
};

// Checks the step range, settles the starting generator and then plans. A failure to plan raises
// the failure's exception.
std::shared_ptr<PythonPlan> makePlan(std::shared_ptr<PythonChain> chain, int64_t first,
                                     int64_t last, int64_t width, int64_t height,
                                     int64_t sampleMode, const py::object& randomState) {
    chain->checkRange(first, last);
    auto made = std::make_shared<PythonPlan>();
    made->chain = std::move(chain);
    made->first = first;
    made->last = last;
    made->width = width;
    made->height = height;
    made->sampleMode = heldToInt32(sampleMode);
    // None starts the generator fresh from the chain's seed, the same state start_random gives.
    // Otherwise the given bytes must pass randomOf.
    const Random random =
        randomState.is_none() ? Random(made->chain->seed()) : randomOf(randomState);
    // Recorded from the const copy passed to make, so the stored bytes are the plan's starting
    // state.
    made->random = randomBytes(random);
    Failure failure;
    // The casts keep their values because checkRange has refused negative bounds.
    if (!ops::RegionPlan::make(made->chain->chain, static_cast<size_t>(first),
                               static_cast<size_t>(last), sizeOf(width, height), made->sampleMode,
                               &random, made->plan, &failure)) {
        raiseRefusal(failure);
    }
    return made;
}

// The keyword alpha= of the writers: None is alpha where the format carries it.
bool formatCarriesAlpha(FileFormat format) {
    // Formats outside these five default to alpha=False.
    return format == FileFormat::Png || format == FileFormat::WebP || format == FileFormat::Tiff ||
           format == FileFormat::Avif || format == FileFormat::Heif;
}

// An unknown name is a ValueError, not a missing value.
FileFormat formatCalled(const std::string& name) {
    const std::optional<FileFormat> format = formatFromName(name);
    if (!format) throw py::value_error("unknown format '" + name + "'");
    return *format;
}

struct PythonReader {
    // Owned by the Python object and closed with it.
    std::unique_ptr<RowReader> reader;
};

struct PythonWriter {
    // Null once finish or abort has run; every method but seekable refuses a null writer.
    std::unique_ptr<RowWriter> writer;
    // The declared size. width is checked against each strip that write receives.
    int64_t width = 0;
    int64_t height = 0;
};

// Checks rank, channels and width only. How many rows arrive is left to the writer.
void checkRows(const Array& rows, int64_t width, const char* name) {
    if (rows.ndim() != 3 || rows.shape(2) != 4 || rows.shape(1) != width) {
        throw py::value_error(std::string(name) + " must be a (rows, " + std::to_string(width) +
                              ", 4) uint8 array");
    }
}

// The chain's steps applied to a copy of picture: the tool's run, and its bytes.
std::unique_ptr<Image> runSteps(const ops::Chain& chain, const Image& picture,
                                ops::StepContext& context, Failure* failure) {
    // The run works on a copy, so the caller's picture stays as it was. applySteps takes the
    // unique_ptr by reference and may leave a different picture in it.
    std::unique_ptr<Image> result = picture.tryCopy(failure);
    if (!result) return nullptr;
    if (!ops::applySteps(chain, result, context, failure)) return nullptr;
    return result;
}

py::object applyChain(const py::object& source, const py::object& words,
                      std::optional<int64_t> seed, int64_t threads) {
    // tesselane.dask hands on a chain it made, its seed settled.
    const bool made = py::isinstance<PythonChain>(words);
    // A made chain's seed is already settled, so a second seed would either conflict with it or be
    // ignored.
    if (made && seed) throw py::value_error("seed= goes with the words, not with a made chain");
    const std::shared_ptr<PythonChain> chain =
        made ? words.cast<std::shared_ptr<PythonChain>>() : makeChain(words, seed);
    const bool isImage = py::isinstance<Image>(source);
    std::unique_ptr<Image> copied;
    if (!isImage) {
        if (!py::isinstance<py::array_t<uint8_t>>(source)) {
            throw py::type_error("apply_chain takes an Image or a (height, width, 4) uint8 array");
        }
        // The array is copied into a new picture, and the caller's array is not touched by the
        // run.
        copied = imageOf(source.cast<Array>(), "image");
        // As Image(array) takes a (height, width, 4) array: its alpha means something.
        copied->bitmap.bitDepth = 32;
    }
    const Image& picture = isImage ? source.cast<const Image&>() : *copied;
    // A new generator from the chain's seed on each call, so two calls with the same chain and
    // source give the same result.
    Random random(chain->seed());
    // The run always starts in Nearest sample mode, and an Image source's own sample mode is not
    // read here.
    ops::StepContext context = contextOf(Nearest, random, threads);
    Failure failure;
    std::unique_ptr<Image> result =
        withoutGil([&] { return runSteps(chain->chain, picture, context, &failure); });
    if (!result) raiseRefusal(failure);
    // The result comes back as the type that came in: an Image for an Image, an array for an
    // array.
    if (isImage) return py::cast(std::move(result));
    return arrayOf(std::move(result));
}

void addChain(py::module_& m) {
    // Held by shared_ptr so that _RegionPlan objects can share the chain and pickle it with
    // themselves.
    py::class_<PythonChain, std::shared_ptr<PythonChain>>(m, "_Chain")
        .def(py::init(&makeChain), arg("words"), arg("seed") = py::none())
        .def_readonly("words", &PythonChain::words)
        .def_property_readonly("seed", &PythonChain::seed)
        .def_property_readonly("limit_pixels",
                               [](const PythonChain& self) { return self.chain.limitPixels; })
        .def("__len__", &PythonChain::size)
        .def_property_readonly(
            "steps",
            [](const PythonChain& self) {
                // Each step's tiling in the sample mode the steps before it
                // leave.
                py::list steps;
                // A scratch context and its own generator, so walking the steps leaves this chain
                // untouched.
                ops::StepContext context;
                Random random(self.seed());
                context.random = &random;
                for (const ops::Step& step : self.chain.steps) {
                    // The tiling is asked with the sample mode the earlier steps left, which
                    // finishStep below updates after each step.
                    const ops::TilingRule rule = ops::tilingOf(step, context.sampleMode);
                    py::dict entry;
                    entry["name"] = step.operation->name;
                    entry["text"] = step.text;
                    entry["tiling"] = tilingName(rule.tiling);
                    entry["reason"] = rule.reason;
                    // Whether alpha that meant something before the step
                    // still does after it.
                    entry["keeps_alpha"] = step.operation->keepsAlpha == nullptr ||
                                           step.operation->keepsAlpha(step.arguments);
                    steps.append(entry);
                    // Finishing on a 1 x 1 size advances the sample mode and generator without any
                    // real picture size, which these entries do not need.
                    ops::finishStep(step, context, ops::Size{1, 1});
                }
                return steps;
            })
        .def(
            "tiling",
            [](const PythonChain& self, int64_t index, int64_t sampleMode) {
                // The caller supplies the sample mode, typically the one that finish or run
                // returned for the steps before.
                const ops::TilingRule rule =
                    ops::tilingOf(self.step(index), heldToInt32(sampleMode));
                return py::make_tuple(tilingName(rule.tiling), rule.reason);
            },
            arg("index"), arg("sample_mode"))
        .def(
            "planned_size",
            [](const PythonChain& self, int64_t first, int64_t last, int64_t width,
               int64_t height) {
                // part checks the range first, so a bad range raises IndexError before anything is
                // planned.
                const ops::Chain part = self.part(first, last);
                ops::Size size;
                Failure failure;
                if (!ops::plannedSize(part, sizeOf(width, height), size, &failure)) {
                    raiseRefusal(failure);
                }
                return py::make_tuple(size.width, size.height, size.bound);
            },
            arg("first"), arg("last"), arg("width"), arg("height"))
        .def("start_random",
             [](const PythonChain& self) { return randomBytes(Random(self.seed())); })
        .def(
            "finish",
            [](const PythonChain& self, int64_t index, int64_t width, int64_t height,
               int64_t sampleMode, const py::bytes& randomState) {
                // Advances the state as a step ends, without any pixels. It returns the sample
                // mode, generator state and notes, ready for the next step's calls.
                Random random = randomOf(randomState);
                ops::StepContext context = contextOf(heldToInt32(sampleMode), random, 1);
                ops::finishStep(self.step(index), context, sizeOf(width, height));
                return py::make_tuple(context.sampleMode, randomBytes(random), notesOf(context));
            },
            arg("index"), arg("width"), arg("height"), arg("sample_mode"), arg("random_state"))
        .def(
            "source_window",
            [](const PythonChain& self, int64_t index, int64_t sampleMode, int64_t width,
               int64_t height, const py::tuple& want) {
                // The part of a width x height source a step needs in order to produce the
                // rectangle want.
                return rectTuple(ops::sourceWindow(self.step(index), heldToInt32(sampleMode),
                                                   sizeOf(width, height), rectOf(want, "want")));
            },
            arg("index"), arg("sample_mode"), arg("width"), arg("height"), arg("want"))
        .def(
            "compute_strip",
            [](const PythonChain& self, int64_t index, int64_t sampleMode,
               const py::bytes& randomState, int64_t width, int64_t height, const Array& window,
               const py::tuple& windowRect, const py::tuple& want, PythonCarry* before,
               int64_t threads) {
                // The lookups and conversions come first, so a bad index, size, rectangle or
                // window raises before the carry is touched.
                const ops::Step& step = self.step(index);
                const ops::Size whole = sizeOf(width, height);
                const ops::Rect windowAt = rectOf(windowRect, "window_rect");
                const ops::Rect wanted = rectOf(want, "want");
                const std::unique_ptr<Image> source = imageOf(window, "window");
                Random random = randomOf(randomState);
                ops::StepContext context = contextOf(heldToInt32(sampleMode), random, threads);
                auto after = std::make_unique<PythonCarry>();
                // None is the first strip, which starts with no leftovers.
                if (before != nullptr) {
                    if (before->spent) {
                        throw py::value_error(
                            "this strip's carry was spent by a strip computed before: the "
                            "strips of an in-order step run once each, in order");
                    }
                    // Marked before computing and moved into the new carry. If the strip then
                    // fails, the old carry is already spent and the leftovers go down with the new
                    // one, so the strips must start again.
                    before->spent = true;
                    after->carry = std::move(before->carry);
                }
                Failure failure;
                // computeRegion reads and updates after->carry in place, leaving in it what the
                // next strip takes.
                std::unique_ptr<Image> result = withoutGil([&] {
                    return ops::computeRegion(step, context, whole, *source, windowAt, wanted,
                                              after->carry, &failure);
                });
                if (!result) raiseRefusal(failure);
                // The new carry goes to Python as an owned _Carry, which the next strip passes
                // back as carry=.
                return py::make_tuple(arrayOf(std::move(result)), std::move(after));
            },
            arg("index"), arg("sample_mode"), arg("random_state"), arg("width"), arg("height"),
            arg("window"), arg("window_rect"), arg("want"), arg("carry") = py::none(),
            arg("threads") = 1)
        .def(
            "run",
            [](const PythonChain& self, const Array& array, int64_t first, int64_t last,
               int64_t sampleMode, const py::bytes& randomState, int64_t threads) {
                // Runs steps [first, last) on a whole picture in one go and returns what the next
                // part of the chain needs: the pixels, sample mode, generator state and notes.
                const ops::Chain part = self.part(first, last);
                std::unique_ptr<Image> picture = imageOf(array, "array");
                // Bit depth 32 makes the array's fourth channel count as alpha, as apply_chain
                // does for arrays.
                picture->bitmap.bitDepth = 32;
                Random random = randomOf(randomState);
                ops::StepContext context = contextOf(heldToInt32(sampleMode), random, threads);
                Failure failure;
                std::unique_ptr<Image> result =
                    withoutGil([&] { return runSteps(part, *picture, context, &failure); });
                if (!result) raiseRefusal(failure);
                return py::make_tuple(arrayOf(std::move(result)), context.sampleMode,
                                      randomBytes(random), notesOf(context));
            },
            arg("array"), arg("first"), arg("last"), arg("sample_mode"), arg("random_state"),
            arg("threads") = 1)
        .def(py::pickle(
            [](const PythonChain& self) { return py::make_tuple(self.words, self.seed()); },
            [](const py::tuple& state) {
                // The state is (words, seed) as written by the function above.
                if (state.size() != 2) throw py::value_error("not a pickled _Chain");
                auto made = std::make_shared<PythonChain>();
                made->words = state[0].cast<std::vector<std::string>>();
                Failure failure;
                if (!ops::parseChain(made->words, made->chain, &failure)) {
                    throw py::value_error(failure.reason);
                }
                // The settled seed overrides whatever parsing the words set, so the rebuilt chain
                // starts the same generator as the pickled one.
                made->chain.seed = state[1].cast<uint32_t>();
                // Words holding "--seed random" would otherwise draw a new seed in this process.
                made->chain.randomSeed = false;
                return made;
            }));

    // Leftovers cross no process: tesselane.dask computes the next strip where they are. An
    // empty carry (the columns' steps leave none) pickles.
    py::class_<PythonCarry>(m, "_Carry")
        .def_readonly("spent", &PythonCarry::spent)
        .def(py::pickle(
            [](const PythonCarry& self) {
                // Leftovers are refused, so only an empty carry can cross into another process.
                if (self.carry) {
                    throw py::type_error(
                        "an in-order step's carry stays in the process that made it");
                }
                // Only the spent flag travels, so an unpickled carry holds no leftovers.
                return py::make_tuple(self.spent);
            },
            [](const py::tuple& state) {
                if (state.size() != 1) throw py::value_error("not a pickled _Carry");
                auto made = std::make_unique<PythonCarry>();
                made->spent = state[0].cast<bool>();
                return made;
            }));
}

void addPlan(py::module_& m) {
    py::class_<PythonPlan, std::shared_ptr<PythonPlan>>(m, "_RegionPlan")
        .def_property_readonly("result_size",
                               [](const PythonPlan& self) {
                                   // The size of the picture that the planned steps produce from
                                   // the planned source size.
                                   const ops::Size size = self.plan.resultSize();
                                   return py::make_tuple(size.width, size.height);
                               })
        .def(
            "source_window",
            [](const PythonPlan& self, int64_t x, int64_t y, int64_t width, int64_t height) {
                // The source rectangle that compute needs as its window in order to produce this
                // output rectangle.
                return rectTuple(self.plan.sourceWindow(ops::Rect{x, y, width, height}));
            },
            arg("x"), arg("y"), arg("width"), arg("height"))
        .def(
            "compute",
            [](const PythonPlan& self, const Array& window, const py::tuple& windowRect,
               const py::tuple& want, int64_t threads) {
                // window_rect places the window within the source, and want is the output
                // rectangle; the plan takes both as they are given.
                const std::unique_ptr<Image> source = imageOf(window, "window");
                const ops::Rect windowAt = rectOf(windowRect, "window_rect");
                const ops::Rect wanted = rectOf(want, "want");
                // The thread count is converted while the GIL is still held.
                const Threads count = threadsOf(threads);
                Failure failure;
                std::unique_ptr<Image> result = withoutGil(
                    [&] { return self.plan.compute(*source, windowAt, wanted, count, &failure); });
                if (!result) raiseRefusal(failure);
                return arrayOf(std::move(result));
            },
            arg("window"), arg("window_rect"), arg("want"), arg("threads") = 1)
        .def_property_readonly("sample_mode_after",
                               [](const PythonPlan& self) { return self.plan.sampleModeAfter(); })
        .def_property_readonly(
            "random_after",
            [](const PythonPlan& self) { return randomBytes(self.plan.randomAfter()); })
        .def(py::pickle(
            [](const PythonPlan& self) {
                // The plan is sent as the inputs that made it: the chain, range, size, sample mode
                // and starting state.
                return py::make_tuple(self.chain, self.first, self.last, self.width, self.height,
                                      self.sampleMode, self.random);
            },
            [](const py::tuple& state) {
                if (state.size() != 7) throw py::value_error("not a pickled _RegionPlan");
                // Rebuilt through makePlan, which checks the range and the state bytes again and
                // repeats the planning.
                return makePlan(state[0].cast<std::shared_ptr<PythonChain>>(),
                                state[1].cast<int64_t>(), state[2].cast<int64_t>(),
                                state[3].cast<int64_t>(), state[4].cast<int64_t>(),
                                state[5].cast<int64_t>(), state[6]);
            }));
    // The defaults plan from sample mode 0 and a generator fresh from the chain's seed.
    m.def("_plan", &makePlan, arg("chain"), arg("first"), arg("last"), arg("width"), arg("height"),
          arg("sample_mode") = 0, arg("random_state") = py::none());
}

void addRows(py::module_& m) {
    py::class_<PythonReader>(m, "_RowReader")
        .def(py::init([](const std::string& path, std::optional<int64_t> maxPixels) {
                 ReadOptions options;
                 // Without max_pixels the reader keeps ReadOptions' own limit.
                 if (maxPixels) options.maxPixels = *maxPixels;
                 Failure failure;
                 auto reader =
                     withoutGil([&] { return RowReader::open(path.c_str(), &failure, options); });
                 if (!reader) {
                     // A refused picture raises the refusal's exception, and any other failure
                     // raises a file error naming the path.
                     if (failure.kind == Failure::Kind::Refused) raiseRefusal(failure);
                     raiseFileError(failure, py::str(path));
                 }
                 return PythonReader{std::move(reader)};
             }),
             arg("path"), arg("max_pixels") = py::none())
        .def_property_readonly("size",
                               [](const PythonReader& self) {
                                   const ImageSize size = self.reader->size();
                                   return py::make_tuple(size.width, size.height);
                               })
        .def_property_readonly(
            "format", [](const PythonReader& self) { return formatName(self.reader->format()); })
        .def_property_readonly("seekable",
                               [](const PythonReader& self) { return self.reader->seekable(); })
        .def_property_readonly(
            "has_alpha",
            [](const PythonReader& self) { return self.reader->header().bitDepth == 32; })
        .def(
            "read",
            [](PythonReader& self, int64_t y, int64_t count, int64_t x,
               std::optional<int64_t> width) {
                // Reads count rows from row y. By default that is every column; otherwise width
                // columns from x.
                const int64_t full = self.reader->size().width;
                const int64_t columns = width.value_or(full);
                // x > full - columns also catches a window wider than the picture without
                // computing x + columns. For example full 100, x 90, columns 20 gives 90 > 80,
                // which is refused. y and count are left to the reader.
                if (count < 1 || columns < 1 || x < 0 || x > full - columns) {
                    throw py::value_error("no such rows or columns in the picture");
                }
                // The array is allocated while the GIL is held, and the reader then fills it
                // without the GIL.
                Array rows({count, columns, int64_t{4}});
                auto* out = reinterpret_cast<Pixel*>(rows.mutable_data());
                Failure failure;
                const bool whole = x == 0 && columns == full;
                // A window of columns needs a seekable reader, while whole rows are read from any
                // reader.
                if (!whole && !self.reader->seekable()) {
                    throw py::value_error("columns are read alone from a BMP file only");
                }
                const bool done = withoutGil([&] {
                    return whole ? self.reader->read(y, count, out, &failure)
                                 : self.reader->readColumns(y, count, x, columns, out, &failure);
                });
                if (!done) raiseFileError(failure, py::none());
                return rows;
            },
            arg("y"), arg("count"), arg("x") = 0, arg("width") = py::none());

    py::class_<PythonWriter>(m, "_RowWriter")
        .def(py::init([](const std::string& path, const std::string& format, int64_t width,
                         int64_t height, std::optional<bool> alpha, int64_t quality,
                         int64_t threads) {
                 // The format name and quality are checked before any file is created.
                 const FileFormat chosen = formatCalled(format);
                 if (quality < 1 || quality > 100) {
                     throw py::value_error("quality " + std::to_string(quality) +
                                           " is not in 1..100");
                 }
                 FileHeader bitmap;
                 // As save() writes a picture made from a (height, width, 4) array.
                 bitmap.bitDepth = 32;
                 WriteOptions options;
                 options.quality = static_cast<int>(quality);
                 // alpha=None keeps alpha exactly when the format carries it.
                 options.keepAlpha = alpha.value_or(formatCarriesAlpha(chosen));
                 options.threads = threadsOf(threads);
                 Failure failure;
                 auto writer = withoutGil([&] {
                     // Metadata{} means written files carry no metadata from this path.
                     return RowWriter::create(path.c_str(), chosen, ImageSize{width, height},
                                              bitmap, Metadata{}, options, &failure);
                 });
                 if (!writer) {
                     if (failure.kind == Failure::Kind::Refused) raiseRefusal(failure);
                     raiseFileError(failure, py::str(path));
                 }
                 return PythonWriter{std::move(writer), width, height};
             }),
             arg("path"), arg("format"), arg("width"), arg("height"), arg("alpha") = py::none(),
             arg("quality") = 90, arg("threads") = 1)
        .def_property_readonly(
            "seekable",
            [](const PythonWriter& self) { return self.writer && self.writer->seekable(); })
        .def(
            "write",
            [](PythonWriter& self, const Array& rows) {
                if (!self.writer) throw py::value_error("the writer is closed");
                // Rows must match the writer's width, but any number of them can be written at a
                // time.
                checkRows(rows, self.width, "rows");
                Failure failure;
                const bool done = withoutGil([&] {
                    return self.writer->write(reinterpret_cast<const Pixel*>(rows.data()),
                                              rows.shape(0), &failure);
                });
                if (!done) raiseFileError(failure, py::none());
            },
            arg("rows"))
        .def(
            "write_at",
            [](PythonWriter& self, int64_t y, int64_t x, const Array& block) {
                // Only the block's rank and channels are checked here. Where the block lands, and
                // whether it fits, is left to writeAt.
                if (!self.writer) throw py::value_error("the writer is closed");
                if (block.ndim() != 3 || block.shape(2) != 4) {
                    throw py::value_error("block must be a (rows, columns, 4) uint8 array");
                }
                Failure failure;
                const bool done = withoutGil([&] {
                    return self.writer->writeAt(y, block.shape(0), x, block.shape(1),
                                                reinterpret_cast<const Pixel*>(block.data()),
                                                &failure);
                });
                if (!done) raiseFileError(failure, py::none());
            },
            arg("y"), arg("x"), arg("block"))
        .def("finish",
             [](PythonWriter& self) {
                 if (!self.writer) throw py::value_error("the writer is closed");
                 Failure failure;
                 const bool done = withoutGil([&] { return self.writer->finish(&failure); });
                 // Reset whether or not finishing succeeded, so the writer is closed either way
                 // and later calls say so.
                 self.writer.reset();
                 if (!done) raiseFileError(failure, py::none());
             })
        .def("abort", [](PythonWriter& self) {
            // A writer ended before finish leaves no file.
            withoutGil([&] { self.writer.reset(); });
        });

    m.def(
        "_peek_size",
        [](const std::string& path) -> py::object {
            // None when the size cannot be read from the file, instead of an exception.
            const std::optional<ImageSize> size = peekPictureSize(path.c_str());
            if (!size) return py::none();
            return py::make_tuple(size->width, size->height);
        },
        arg("path"));
}

}  // namespace

// _Chain, _RegionPlan and the row classes are bound first, then the public apply_chain. Its seed
// and threads are keyword-only.
void addRegions(py::module_& m) {
    addChain(m);
    addPlan(m);
    addRows(m);
    m.def("apply_chain", &applyChain, arg("image"), arg("words"), py::kw_only(),
          arg("seed") = py::none(), arg("threads") = 1, docs::apply_chain);
}

}  // namespace tesselane::python
