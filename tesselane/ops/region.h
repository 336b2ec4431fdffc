#pragma once

// Pieces of a step's result computed on their own: what lets a caller cut a picture into
// tiles or strips (the tool's streaming, Dask blocks) and still find the whole picture's bytes.
//
// A step's result at a pixel depends on the source pixels around the position it maps to
// (Operation::reach, mapsPositions), on where the pixel lies in the whole picture
// (dependsOnPosition: the patchwork's tiles, the dither matrix, the edge map's frame), and for
// some steps on what was computed before it (Operation::order):
// - AnyRegion: any rectangle of the result, from the source rectangle sourceWindow names. The
//   noise operations belong here: pixel (x, y) of a picture h rows high takes the generator's
//   draws 4k + 1 .. 4k + 4, k = x * h + y, reached by jumping ahead.
// - RowsInOrder: strips of whole rows, top to bottom, each carrying what the rows above left
//   (error diffusion).
// - ColumnsInOrder: strips of whole columns, left to right: a pixel reads the new values of the
//   two columns left of it (blur and sharpen rewrite the picture in place, column by column),
//   so the window's columns left of the strip hold the result's pixels, not the source's.
// - WholePicture: a result pixel may depend on any source pixel (rotate, trim, the warps, the
//   turns, auto-orient); reason says why.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tesselane/core/failure.h"
#include "tesselane/core/image.h"
#include "tesselane/ops/chain.h"
#include "tesselane/ops/operation.h"

namespace tesselane::ops {

// A rectangle of a picture: its top-left pixel and its size, in the whole picture's pixels.
struct Rect {
    int64_t x = 0;
    int64_t y = 0;
    int64_t width = 0;
    int64_t height = 0;
};

enum class Tiling { AnyRegion, RowsInOrder, ColumnsInOrder, WholePicture };

struct TilingRule {
    Tiling tiling = Tiling::AnyRegion;
    std::string reason;  // for WholePicture: "rotate: a result pixel may read any source pixel"
};

// How the step goes by pieces with these arguments and sample mode, drawing from a Random.
TilingRule tilingOf(const Step& step, int32_t sampleMode);
// The same for a run with this context: the noise operations go by whole pictures when they
// draw from the C library's rand() (context.random null), which cannot jump ahead.
TilingRule tilingOf(const Step& step, int32_t sampleMode, const StepContext& context);

// What a strip of an in-order step leaves for the next one; made by the first strip.
struct Carry {
    virtual ~Carry() = default;
};

// The source rectangle rectangle want of the step's result reads, for a source picture of size
// whole (clipped to it). For RowsInOrder and ColumnsInOrder, want spans whole rows or columns.
Rect sourceWindow(const Step& step, int32_t sampleMode, const Size& whole, const Rect& want);

// Computes rectangle want of the step's result on a source picture of size whole, from window,
// which holds the source pixels of windowRect (which must hold sourceWindow(want)). The
// context gives threads, the sample mode, and the generator as it stood when the step began
// on the whole picture (it is left as it is: finishStep moves it on). For in-order steps,
// strips come in order with the same carry, null before the first. The result is a new
// picture of want's size; null, filling *failure, when the step refuses the picture (with the
// message the whole-picture run gives) or memory is short. A WholePicture step takes only the
// whole picture as its window, and runs on a copy of it.
std::unique_ptr<Image> computeRegion(const Step& step, StepContext& context, const Size& whole,
                                     const Image& window, const Rect& windowRect, const Rect& want,
                                     std::unique_ptr<Carry>& carry, Failure* failure);

// Leaves the context as the whole-picture run of the step leaves it: the generator moved on by
// the step's draws, sample-mode's mode set, the step's notes added.
void finishStep(const Step& step, StepContext& context, const Size& whole);

// A run of steps that all go by region (AnyRegion, sample-mode among them), planned for a
// source of size whole: each result rectangle is computed from the source rectangle it needs,
// through every step.
class RegionPlan {
  public:
    // The steps [first, last) of chain, starting with the given sample mode and generator (the
    // chain's seed when null). False, filling *failure ("rotate 30: a result pixel may read any
    // source pixel"), when a step does not go by region, or a size passes chain.limitPixels.
    static bool make(const Chain& chain, size_t first, size_t last, const Size& whole,
                     int32_t sampleMode, const Random* random, RegionPlan& plan, Failure* failure);

    Size resultSize() const;
    // The source rectangle result rectangle want needs.
    Rect sourceWindow(const Rect& want) const;
    // Rectangle want of the result from window, the source pixels of windowRect (which holds
    // sourceWindow(want)). Any number of calls, from any threads at once.
    std::unique_ptr<Image> compute(const Image& window, const Rect& windowRect, const Rect& want,
                                   Threads threads, Failure* failure) const;
    // The sample mode and generator after the run, as the whole-picture run leaves them.
    int32_t sampleModeAfter() const;
    const Random& randomAfter() const;

  private:
    struct Planned;
    std::vector<std::shared_ptr<const Planned>> steps_;
    Size whole_;
    int32_t sampleModeAfter_ = Nearest;
    Random after_;
};

}  // namespace tesselane::ops
