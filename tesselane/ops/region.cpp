#include "tesselane/ops/region.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "tesselane/effects/filters/convolve.h"
#include "tesselane/effects/filters/edges.h"
#include "tesselane/effects/patchwork/patchwork.h"
#include "tesselane/effects/tone/adjust.h"
#include "tesselane/effects/tone/dither.h"
#include "tesselane/geometry/turn.h"
#include "tesselane/ops/geometry_args.h"

namespace tesselane::ops {
namespace {

// What each operation's pieces need, by its name.
enum class Kind {
    Point,  // each pixel from the same pixel alone
    Noise,  // add-noise's draws
    PosterizeNoise,
    OrderedDither,
    Patchwork,
    Edges,
    Crop,
    Flip,
    Flop,
    SampleMode,
    Convolve,  // blur, sharpen
    Diffusion,
    Whole,
};

struct Rule {
    Kind kind;
    const char* why = "";  // for Whole
};

Rule ruleOf(const Step& step) {
    const std::string name = step.operation->name;
    static const char* const kPoints[] = {"brightness", "contrast", "saturation", "channel",
                                          "opaque",     "negate",   "posterize"};
    for (const char* point : kPoints) {
        if (name == point) return {Kind::Point};
    }
    if (name == "noise") return {Kind::Noise};
    if (name == "posterize-noise") return {Kind::PosterizeNoise};
    if (name == "dither-ordered") return {Kind::OrderedDither};
    if (name == "patchwork") return {Kind::Patchwork};
    if (name == "edges") return {Kind::Edges};
    if (name == "crop") return {Kind::Crop};
    if (name == "flip") return {Kind::Flip};
    if (name == "flop") return {Kind::Flop};
    if (name == "sample-mode") return {Kind::SampleMode};
    if (name == "blur" || name == "sharpen") return {Kind::Convolve};
    if (name == "dither-diffusion") return {Kind::Diffusion};
    if (name == "trim") {
        return {Kind::Whole, "the border trimmed depends on every pixel of the picture"};
    }
    if (name == "auto-orient") {
        return {Kind::Whole, "the turn depends on the file's orientation, known with the picture"};
    }
    if (name == "scale" || name == "resize") {
        return {Kind::Whole,
                "its sampler reads the picture's edges, which a piece does not have (not yet "
                "computed by pieces)"};
    }
    // rotate, turn, warp and any operation not known here.
    return {Kind::Whole, "a result pixel may read any source pixel"};
}

constexpr const char* kRandDraws = "draws from the C library's rand(), which cannot jump ahead";

bool refuse(Failure* failure, const std::string& reason) {
    return fail(failure, Failure::Kind::Refused, reason.c_str());
}

// The refusal of a step, as applySteps words it: the operation's name before the reason.
std::unique_ptr<Image> refusedStep(const Step& step, const Failure& reason, Failure* failure) {
    if (failure != nullptr) {
        refuse(failure, std::string(step.operation->name) + ": " + reason.reason);
        failure->kind = reason.kind;
        failure->error = reason.error;
    }
    return nullptr;
}

Rect clip(const Rect& rect, const Size& whole) {
    const int64_t x0 = std::max<int64_t>(rect.x, 0);
    const int64_t y0 = std::max<int64_t>(rect.y, 0);
    const int64_t x1 = std::min(rect.x + rect.width, whole.width);
    const int64_t y1 = std::min(rect.y + rect.height, whole.height);
    return Rect{x0, y0, std::max<int64_t>(x1 - x0, 0), std::max<int64_t>(y1 - y0, 0)};
}

Rect grown(const Rect& rect, int64_t by) {
    return Rect{rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

bool holds(const Rect& outer, const Rect& inner) {
    return inner.x >= outer.x && inner.y >= outer.y &&
           inner.x + inner.width <= outer.x + outer.width &&
           inner.y + inner.height <= outer.y + outer.height;
}

bool empty(const Rect& rect) { return rect.width <= 0 || rect.height <= 0; }

Size sizeAfter(const Step& step, const Size& in) {
    const auto resultSize = step.operation->resultSize;
    return resultSize != nullptr ? resultSize(in, step.arguments) : in;
}

// Rectangle rect of the picture, from window, which holds windowRect of it.
std::unique_ptr<Image> cut(const Image& window, const Rect& windowRect, const Rect& rect,
                           Failure* failure, Threads threads) {
    return window.tryCrop(
        static_cast<int32_t>(rect.x - windowRect.x), static_cast<int32_t>(rect.y - windowRect.y),
        static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height), failure, threads);
}

// Where a strip of dither-diffusion's rows left off: the next row of the picture with the
// shares it has taken so far.
struct RowCarry : Carry {
    int64_t nextRow = 0;
    std::vector<Pixel> row;
};

std::unique_ptr<Image> diffuseStrip(const Step& step, const Size& whole, Image& piece,
                                    const Rect& want, std::unique_ptr<Carry>& carry,
                                    Failure* failure) {
    auto* rows = dynamic_cast<RowCarry*>(carry.get());
    if (want.y != (rows != nullptr ? rows->nextRow : 0)) {
        refuse(failure, "dither-diffusion: strips of rows go in order from the top");
        return nullptr;
    }
    const auto width = static_cast<size_t>(piece.width);
    if (rows != nullptr) {
        std::memcpy(static_cast<void*>(piece.pixels.get()), rows->row.data(),
                    width * sizeof(Pixel));
    }
    errorDiffusionDitherRows(piece, step.arguments.values[0].as<int32_t>(),
                             static_cast<int32_t>(want.height),
                             step.arguments.options[0].integer != 0);
    if (want.y + want.height < whole.height) {
        if (rows == nullptr) {
            carry = std::make_unique<RowCarry>();
            rows = static_cast<RowCarry*>(carry.get());
        }
        const Pixel* next = piece.pixels.get() + static_cast<size_t>(want.height) * width;
        rows->row.assign(next, next + width);
        rows->nextRow = want.y + want.height;
    } else {
        carry.reset();
    }
    return piece.tryCrop(0, 0, piece.width, static_cast<int32_t>(want.height), failure);
}

// dither-ordered on want: its matrix entry comes from the position modulo 4, so the piece is
// placed at that offset in a picture whose origin lies on the matrix's.
std::unique_ptr<Image> orderedPiece(const Step& step, const Image& window, const Rect& windowRect,
                                    const Rect& want, Failure* failure) {
    const int64_t dx = want.x % 4;
    const int64_t dy = want.y % 4;
    auto aligned = Image::tryCreate(static_cast<int32_t>(want.width + dx),
                                    static_cast<int32_t>(want.height + dy), failure);
    if (!aligned) return nullptr;
    for (int64_t y = 0; y < want.height; ++y) {
        const Pixel* from =
            window.pixels.get() +
            static_cast<size_t>(want.y + y - windowRect.y) * static_cast<size_t>(window.width) +
            static_cast<size_t>(want.x - windowRect.x);
        std::memcpy(
            static_cast<void*>(aligned->pixels.get() +
                               static_cast<size_t>(y + dy) * static_cast<size_t>(aligned->width) +
                               static_cast<size_t>(dx)),
            from, static_cast<size_t>(want.width) * sizeof(Pixel));
    }
    orderedDither(*aligned, step.arguments.values[0].as<int32_t>());
    return aligned->tryCrop(static_cast<int32_t>(dx), static_cast<int32_t>(dy),
                            static_cast<int32_t>(want.width), static_cast<int32_t>(want.height),
                            failure);
}

// The whole step on the whole picture, a copy of window, its result cut to want.
std::unique_ptr<Image> wholeRun(const Step& step, const StepContext& context, const Image& window,
                                const Rect& want, Failure* failure) {
    auto picture = window.tryCopy(failure);
    if (!picture) return nullptr;
    StepContext own;
    own.threads = context.threads;
    own.sampleMode = context.sampleMode;
    Random random;
    if (context.random != nullptr) {
        random = *context.random;
        own.random = &random;
    }
    std::unique_ptr<Image> result;
    Failure reason;
    if (!step.operation->run(*picture, step.arguments, own, result, &reason)) {
        return refusedStep(step, reason, failure);
    }
    const Image& made = result ? *result : *picture;
    const Rect all{0, 0, made.width, made.height};
    return cut(made, all, want, failure, context.threads);
}

}  // namespace

TilingRule tilingOf(const Step& step, int32_t) {
    const Rule rule = ruleOf(step);
    switch (rule.kind) {
        case Kind::Diffusion:
            return {Tiling::RowsInOrder, ""};
        case Kind::Convolve:
            return {Tiling::ColumnsInOrder, ""};
        case Kind::Whole:
            return {Tiling::WholePicture, std::string(step.operation->name) + ": " + rule.why};
        default:
            return {Tiling::AnyRegion, ""};
    }
}

TilingRule tilingOf(const Step& step, int32_t sampleMode, const StepContext& context) {
    const Kind kind = ruleOf(step).kind;
    if ((kind == Kind::Noise || kind == Kind::PosterizeNoise) && context.random == nullptr) {
        return {Tiling::WholePicture, std::string(step.operation->name) + ": " + kRandDraws};
    }
    return tilingOf(step, sampleMode);
}

Rect sourceWindow(const Step& step, int32_t, const Size& whole, const Rect& want) {
    const Rect all{0, 0, whole.width, whole.height};
    switch (ruleOf(step).kind) {
        case Kind::Point:
        case Kind::Noise:
        case Kind::PosterizeNoise:
        case Kind::OrderedDither:
        case Kind::Patchwork:
        case Kind::SampleMode:
            return clip(want, whole);
        case Kind::Edges:
            return clip(grown(want, 1), whole);
        case Kind::Crop: {
            Region region;
            if (!cropWithin(step.arguments, whole, region, nullptr)) return all;
            return clip(Rect{want.x + region.x, want.y + region.y, want.width, want.height}, whole);
        }
        case Kind::Flip:
            return clip(Rect{want.x, whole.height - want.y - want.height, want.width, want.height},
                        whole);
        case Kind::Flop:
            return clip(Rect{whole.width - want.x - want.width, want.y, want.width, want.height},
                        whole);
        case Kind::Convolve:
            return clip(Rect{want.x - 2, 0, want.width + 4, whole.height}, whole);
        case Kind::Diffusion:
            return clip(Rect{0, want.y, whole.width, want.height + 1}, whole);
        case Kind::Whole:
            break;
    }
    return all;
}

std::unique_ptr<Image> computeRegion(const Step& step, StepContext& context, const Size& whole,
                                     const Image& window, const Rect& windowRect, const Rect& want,
                                     std::unique_ptr<Carry>& carry, Failure* failure) {
    const int32_t mode = context.sampleMode;
    if (windowRect.width != window.width || windowRect.height != window.height) {
        refuse(failure, step.text + ": the window's picture is not the size of its rectangle");
        return nullptr;
    }
    const TilingRule tiling = tilingOf(step, mode, context);
    if (tiling.tiling == Tiling::WholePicture) {
        // Only the whole picture will do.
        if (windowRect.x != 0 || windowRect.y != 0 || windowRect.width != whole.width ||
            windowRect.height != whole.height) {
            refuse(failure, tiling.reason);
            return nullptr;
        }
        return wholeRun(step, context, window, want, failure);
    }
    const Size after = sizeAfter(step, whole);
    if (empty(want) || !holds(Rect{0, 0, after.width, after.height}, want)) {
        refuse(failure, step.text + ": the rectangle asked for is not one of the result's");
        return nullptr;
    }
    const Rect need = sourceWindow(step, mode, whole, want);
    if (!holds(windowRect, need)) {
        refuse(failure, step.text + ": the window does not hold the source pixels needed");
        return nullptr;
    }
    const Threads threads = context.threads;
    const Arguments& arguments = step.arguments;
    const Rule rule = ruleOf(step);
    if (tiling.tiling == Tiling::RowsInOrder && (want.x != 0 || want.width != whole.width)) {
        refuse(failure, step.text + ": goes by strips of whole rows");
        return nullptr;
    }
    if (tiling.tiling == Tiling::ColumnsInOrder && (want.y != 0 || want.height != whole.height)) {
        refuse(failure, step.text + ": goes by strips of whole columns");
        return nullptr;
    }
    if (rule.kind == Kind::OrderedDither) {
        return orderedPiece(step, window, windowRect, want, failure);
    }
    std::unique_ptr<Image> piece = cut(window, windowRect, need, failure, threads);
    if (!piece) return nullptr;
    const Rect inPiece{want.x - need.x, want.y - need.y, want.width, want.height};
    Failure reason;
    switch (rule.kind) {
        case Kind::Point: {
            StepContext own;
            own.threads = threads;
            std::unique_ptr<Image> result;
            if (!step.operation->run(*piece, arguments, own, result, &reason)) {
                return refusedStep(step, reason, failure);
            }
            return result ? std::move(result) : std::move(piece);
        }
        case Kind::Noise:
            addNoiseAt(*piece, arguments.values[0].real, *context.random, want.x, want.y,
                       whole.height);
            return piece;
        case Kind::PosterizeNoise:
            posterizeWithNoiseAt(*piece, arguments.values[0].as<int32_t>(), *context.random, want.x,
                                 want.y, whole.height);
            return piece;
        case Kind::Patchwork: {
            const PatchworkRows rows =
                arguments.options[1].integer != 0 ? PatchworkRows::Cover : PatchworkRows::FromWidth;
            auto result =
                tryMakePatchworkAt(*piece, want.x, want.y, whole.width,
                                   arguments.options[0].as<int32_t>(), rows, &reason, threads);
            return result ? std::move(result) : refusedStep(step, reason, failure);
        }
        case Kind::Edges:
            if (!tryLaplacianEdges(*piece, &reason, threads)) {
                return refusedStep(step, reason, failure);
            }
            break;
        case Kind::Crop: {
            Region region;
            if (!cropWithin(arguments, whole, region, &reason)) {
                return refusedStep(step, reason, failure);
            }
            return piece;
        }
        case Kind::Flip:
            return tryFlipImage(*piece, failure, threads);
        case Kind::Flop:
            return tryFlopImage(*piece, failure, threads);
        case Kind::SampleMode:
            return piece;
        case Kind::Convolve:
            convolveColumns(*piece, arguments.values[0].as<int32_t>(),
                            static_cast<int32_t>(inPiece.x),
                            static_cast<int32_t>(inPiece.x + inPiece.width),
                            std::string(step.operation->name) == "sharpen");
            break;
        case Kind::Diffusion:
            return diffuseStrip(step, whole, *piece, want, carry, failure);
        case Kind::OrderedDither:
        case Kind::Whole:
            break;
    }
    const Rect all{0, 0, piece->width, piece->height};
    return cut(*piece, all, inPiece, failure, threads);
}

void finishStep(const Step& step, StepContext& context, const Size& whole) {
    const Kind kind = ruleOf(step).kind;
    if ((kind == Kind::Noise || kind == Kind::PosterizeNoise) && context.random != nullptr) {
        context.random->jump(4 * static_cast<uint64_t>(whole.width) *
                             static_cast<uint64_t>(whole.height));
    }
    if (kind == Kind::SampleMode) context.sampleMode = step.arguments.values[0].as<int32_t>();
    if (kind == Kind::Patchwork) {
        const std::string note = patchworkNote(whole, step.arguments);
        if (!note.empty()) context.notes.push_back(note);
    }
}

struct RegionPlan::Planned {
    Step step;
    Size in;
    Size out;
    int32_t sampleMode = Nearest;
    Random random;  // as the step begins
};

bool RegionPlan::make(const Chain& chain, size_t first, size_t last, const Size& whole,
                      int32_t sampleMode, const Random* random, RegionPlan& plan,
                      Failure* failure) {
    plan.steps_.clear();
    plan.whole_ = whole;
    last = std::min(last, chain.steps.size());
    first = std::min(first, last);
    Chain run;
    run.limitPixels = chain.limitPixels;
    run.steps.assign(chain.steps.begin() + static_cast<std::ptrdiff_t>(first),
                     chain.steps.begin() + static_cast<std::ptrdiff_t>(last));
    StepContext context;
    Random generator = random != nullptr ? *random : Random(chain.seed.value_or(1));
    context.random = &generator;
    context.sampleMode = sampleMode;
    for (const Step& step : run.steps) {
        const TilingRule tiling = tilingOf(step, context.sampleMode, context);
        if (tiling.tiling != Tiling::AnyRegion) {
            const std::string why = tiling.tiling == Tiling::WholePicture
                                        ? tiling.reason.substr(tiling.reason.find(": ") + 2)
                                        : "goes by strips in order, not by any region";
            return refuse(failure, step.text + ": " + why);
        }
    }
    Size sizeAtEnd;
    if (!plannedSize(run, whole, sizeAtEnd, failure)) return false;
    Size size = whole;
    for (const Step& step : run.steps) {
        if (ruleOf(step).kind == Kind::Crop) {
            Region region;
            Failure reason;
            if (!cropWithin(step.arguments, size, region, &reason)) {
                refusedStep(step, reason, failure);
                return false;
            }
        }
        auto planned = std::make_shared<Planned>();
        planned->step = step;
        planned->in = size;
        planned->out = sizeAfter(step, size);
        planned->sampleMode = context.sampleMode;
        planned->random = generator;
        finishStep(step, context, size);
        size = planned->out;
        plan.steps_.push_back(std::move(planned));
    }
    plan.after_ = generator;
    plan.sampleModeAfter_ = context.sampleMode;
    return true;
}

Size RegionPlan::resultSize() const { return steps_.empty() ? whole_ : steps_.back()->out; }

Rect RegionPlan::sourceWindow(const Rect& want) const {
    Rect rect = want;
    for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
        const Planned& planned = **step;
        rect = ops::sourceWindow(planned.step, planned.sampleMode, planned.in, rect);
    }
    return rect;
}

std::unique_ptr<Image> RegionPlan::compute(const Image& window, const Rect& windowRect,
                                           const Rect& want, Threads threads,
                                           Failure* failure) const {
    // Each step's want, from the last back.
    std::vector<Rect> wants(steps_.size() + 1);
    wants.back() = want;
    for (size_t i = steps_.size(); i-- > 0;) {
        const Planned& planned = *steps_[i];
        wants[i] = ops::sourceWindow(planned.step, planned.sampleMode, planned.in, wants[i + 1]);
    }
    if (!holds(windowRect, wants.front()) || empty(want)) {
        refuse(failure, "the window does not hold the source pixels needed");
        return nullptr;
    }
    if (steps_.empty()) return cut(window, windowRect, want, failure, threads);
    std::unique_ptr<Image> current;
    for (size_t i = 0; i < steps_.size(); ++i) {
        const Planned& planned = *steps_[i];
        Random random = planned.random;
        StepContext context;
        context.threads = threads;
        context.random = &random;
        context.sampleMode = planned.sampleMode;
        std::unique_ptr<Carry> carry;
        const Image& source = current ? *current : window;
        const Rect& sourceRect = current ? wants[i] : windowRect;
        auto next = computeRegion(planned.step, context, planned.in, source, sourceRect,
                                  wants[i + 1], carry, failure);
        if (!next) return nullptr;
        current = std::move(next);
    }
    return current;
}

int32_t RegionPlan::sampleModeAfter() const { return sampleModeAfter_; }

const Random& RegionPlan::randomAfter() const { return after_; }

}  // namespace tesselane::ops
