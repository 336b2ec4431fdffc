// Pieces of a step's result computed on their own give the whole picture's bytes: every
// operation of the registry with a table of arguments, on random pictures cut into random tiles
// (strips of rows or columns for the steps that go in order), and chains through RegionPlan.

#include "tesselane/ops/region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tesselane/ops/registry.h"
#include "tests/helpers/images.h"
#include "tests/ops/words.h"

namespace tesselane::ops {
namespace {

// A parse failure shows up as a test failure, but the chain is still returned, possibly empty.
// checkPieces asserts that it has steps.
Chain chainOf(const std::string& line) {
    Chain chain;
    Failure failure;
    EXPECT_TRUE(parseChain(wordsOf(line), chain, &failure, Checking::NumbersOnly))
        << line << ": " << failure.reason;
    return chain;
}

// Each operation with the arguments it is tried with, as chains of one step.
const std::vector<std::vector<std::string>>& cases() {
    // The first line of each row starts with an operation's name, which EveryOperationHasCases
    // relies on. Lines that begin with sample-mode run the step after it under that mode. Crops
    // outside small pictures test the refusal path.
    static const std::vector<std::vector<std::string>> table = {
        {"brightness 1.3", "brightness 0"},
        {"contrast 1.7", "contrast -0.5"},
        {"saturation 2.5"},
        {"channel green", "channel alpha"},
        {"opaque"},
        {"negate"},
        {"posterize 2"},
        {"noise 0.3", "noise 0", "noise 2"},
        {"posterize-noise 3", "posterize-noise 1"},
        {"dither-ordered 2", "dither-ordered 5"},
        {"dither-diffusion 1", "dither-diffusion 3 --signed", "dither-diffusion 1 --signed"},
        {"patchwork --tile 7", "patchwork --tile 3 --cover", "patchwork --tile 1",
         "patchwork --tile 100"},
        {"edges"},
        {"blur 5", "blur 2", "blur 1"},
        {"sharpen 3", "sharpen 4"},
        {"crop 9x7+3+2", "crop 100x100+5+0", "crop 5x5+100+100", "crop 2 1 30 30"},
        {"flip"},
        {"flop"},
        {"sample-mode bilinear"},
        {"scale 0.7 1.3", "scale 3 0.25", "sample-mode bilinear scale 1.5 0.6",
         "sample-mode bilinear scale 0.3 2.7", "sample-mode gaussian scale 0.4 2",
         "sample-mode gaussian scale 1.7 0.9", "scale 0.01 0.01"},
        {"resize 60%", "resize 13x9! --filter triangle", "resize 7x31! --filter box", "resize 200%",
         "resize 40x40>", "sample-mode bilinear resize 20x20 --filter sample",
         "sample-mode gaussian resize 11x5! --filter sample"},
        {"rotate 30"},
        {"turn 90"},
        {"trim"},
        {"warp sine", "warp polar"},
        {"auto-orient"},
    };
    return table;
}

bool sameBytes(const Image& a, const Image& b) {
    // Compares the sizes and then the raw pixel memory, byte for byte.
    return a.width == b.width && a.height == b.height &&
           std::memcmp(a.pixels.get(), b.pixels.get(),
                       static_cast<size_t>(a.pixelCount) * sizeof(Pixel)) == 0;
}

std::unique_ptr<Image> cutOf(const Image& image, const Rect& rect) {
    // Narrows the int64 rectangle to Image::crop's int32 arguments. The pictures here are small
    // enough for that.
    return image.crop(static_cast<int32_t>(rect.x), static_cast<int32_t>(rect.y),
                      static_cast<int32_t>(rect.width), static_cast<int32_t>(rect.height));
}

// Sorted cut places splitting 0..length into parts.
std::vector<int64_t> cutsOf(int64_t length, std::mt19937& engine) {
    // Always holds 0 and length. Up to three interior cuts are added, and none when length is 1.
    // For example, length 10 with draws 4, 4 and 7 gives {0, 4, 7, 10}, that is parts 4, 3 and 3,
    // because unique drops the repeated 4 and so no part is empty.
    std::vector<int64_t> cuts = {0, length};
    const int count = std::uniform_int_distribution<int>(0, 3)(engine);
    for (int i = 0; i < count && length > 1; ++i) {
        cuts.push_back(std::uniform_int_distribution<int64_t>(1, length - 1)(engine));
    }
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    return cuts;
}

// Sizes to try: a column, a row, a pixel and random ones up to 40.
std::vector<std::pair<int32_t, int32_t>> sizesFor(std::mt19937& engine) {
    // A fixed set first: one column, one row, one pixel and 2x3. Then six random sizes, which
    // advance the shared engine.
    std::vector<std::pair<int32_t, int32_t>> sizes = {{1, 17}, {23, 1}, {1, 1}, {2, 3}};
    std::uniform_int_distribution<int32_t> side(1, 40);
    for (int i = 0; i < 6; ++i) sizes.emplace_back(side(engine), side(engine));
    return sizes;
}

void writeInto(Image& target, const Image& piece, int64_t x0, int64_t y0) {
    // Copies each row of piece as one block of piece.width pixels into target at (x0, y0 + y). The
    // piece must lie inside target.
    for (int32_t y = 0; y < piece.height; ++y) {
        std::memcpy(static_cast<void*>(
                        &target.pixelAt(static_cast<int32_t>(x0), static_cast<int32_t>(y0) + y)),
                    &piece.pixelAt(0, y), static_cast<size_t>(piece.width) * sizeof(Pixel));
    }
}

// The last step of line, on source after the steps before it, piece by piece, against the
// whole-picture run.
void checkPieces(const std::string& line, const Image& original, uint32_t seed,
                 std::mt19937& engine) {
    SCOPED_TRACE(line + " on " + std::to_string(original.width) + "x" +
                 std::to_string(original.height));
    const Chain chain = chainOf(line);
    ASSERT_FALSE(chain.steps.empty());
    Random random(seed);
    StepContext context;
    context.random = &random;
    // Works on a copy, so original stays as it was for the next call.
    auto source = std::make_unique<Image>(original);
    Failure failure;
    // The steps before the last set the sample mode.
    Chain before = chain;
    // All steps but the last run on the whole source first. Their effect on context, such as the
    // sample mode and the generator's state, is what the last step starts from.
    before.steps.pop_back();
    if (!before.steps.empty()) {
        ASSERT_TRUE(applySteps(before, source, context, &failure));
    }
    const Step& step = chain.steps.back();
    Chain last = chain;
    // last holds only the final step, for the whole-picture run.
    last.steps.erase(last.steps.begin(), last.steps.end() - 1);
    const Size whole{source->width, source->height};
    const Rect all{0, 0, whole.width, whole.height};

    StepContext wholeContext;
    // The whole run and the piece run each get a copy of the generator as the steps before left
    // it, so both start from the same state.
    Random wholeRandom = random;
    wholeContext.random = &wholeRandom;
    wholeContext.sampleMode = context.sampleMode;
    auto expected = std::make_unique<Image>(*source);
    Failure wholeFailure;
    // The callback runs while the step is still current. It copies the notes into context so the
    // pieces' notes can be compared with them at the end.
    const bool ran =
        applySteps(last, expected, wholeContext, &wholeFailure, [&](const Step&, double) {
            // The notes go when the step is done: keep them.
            context.notes = wholeContext.notes;
        });
    std::unique_ptr<Carry> carry;
    StepContext pieceContext;
    Random pieceRandom = random;
    pieceContext.random = &pieceRandom;
    pieceContext.sampleMode = context.sampleMode;
    // The tiling rule decides how the result is cut below: tiles in any order, full-width strips
    // top to bottom, full-height strips left to right, or one piece only.
    const TilingRule tiling = tilingOf(step, pieceContext.sampleMode);
    // When the whole run refused, a 1x1 piece asked of the full source must be refused too, with
    // the same reason.
    if (!ran) {
        // The same refusal, from the whole picture and from a piece alike.
        for (const Rect& want : {Rect{0, 0, 1, 1}}) {
            Failure pieceFailure;
            EXPECT_EQ(
                computeRegion(step, pieceContext, whole, *source, all, want, carry, &pieceFailure),
                nullptr);
            EXPECT_EQ(pieceFailure.reason, wholeFailure.reason);
        }
        return;
    }
    const Size result{expected->width, expected->height};
    // ASSERT_NE inside the lambda returns from the lambda only, so a missing piece is reported and
    // the remaining pieces are still tried.
    const auto compare = [&](const Rect& want, const std::unique_ptr<Image>& piece) {
        ASSERT_NE(piece, nullptr) << failure.reason;
        EXPECT_TRUE(sameBytes(*piece, *cutOf(*expected, want)))
            << "piece " << want.width << "x" << want.height << "+" << want.x << "+" << want.y;
    };
    switch (tiling.tiling) {
        case Tiling::AnyRegion:
            // Two rounds with different random cuts. Each tile is computed from just the window
            // sourceWindow names, passed with its position so computeRegion knows where the cut
            // lies in the source.
            for (int round = 0; round < 2; ++round) {
                const std::vector<int64_t> xs = cutsOf(result.width, engine);
                const std::vector<int64_t> ys = cutsOf(result.height, engine);
                for (size_t i = 0; i + 1 < xs.size(); ++i) {
                    for (size_t j = 0; j + 1 < ys.size(); ++j) {
                        const Rect want{xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]};
                        const Rect window =
                            sourceWindow(step, pieceContext.sampleMode, whole, want);
                        compare(want,
                                computeRegion(step, pieceContext, whole, *cutOf(*source, window),
                                              window, want, carry, &failure));
                    }
                }
            }
            break;
        case Tiling::RowsInOrder: {
            // Full-width strips in top-to-bottom order. The same carry object goes to each call,
            // so anything one strip leaves in it reaches the next.
            const std::vector<int64_t> ys = cutsOf(result.height, engine);
            for (size_t j = 0; j + 1 < ys.size(); ++j) {
                const Rect want{0, ys[j], result.width, ys[j + 1] - ys[j]};
                const Rect window = sourceWindow(step, pieceContext.sampleMode, whole, want);
                compare(want, computeRegion(step, pieceContext, whole, *cutOf(*source, window),
                                            window, want, carry, &failure));
            }
            break;
        }
        case Tiling::ColumnsInOrder: {
            // The columns left of a strip hold what the strips before it made.
            Image current(*source);
            const std::vector<int64_t> xs = cutsOf(result.width, engine);
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                const Rect want{xs[i], 0, xs[i + 1] - xs[i], result.height};
                const Rect window = sourceWindow(step, pieceContext.sampleMode, whole, want);
                auto piece = computeRegion(step, pieceContext, whole, *cutOf(current, window),
                                           window, want, carry, &failure);
                compare(want, piece);
                if (piece) writeInto(current, *piece, want.x, 0);
            }
            break;
        }
        case Tiling::WholePicture: {
            // A step that only runs on the whole picture must give a reason. It still gives the
            // right bytes from the whole source.
            EXPECT_FALSE(tiling.reason.empty());
            compare(Rect{0, 0, result.width, result.height},
                    computeRegion(step, pieceContext, whole, *source, all,
                                  Rect{0, 0, result.width, result.height}, carry, &failure));
            // A window one column short of the source must be refused with the rule's reason. This
            // is skipped for one-pixel-wide pictures, where the window would be empty.
            if (whole.width > 1) {
                const Rect part{0, 0, whole.width - 1, whole.height};
                Failure refused;
                EXPECT_EQ(computeRegion(step, pieceContext, whole, *cutOf(*source, part), part,
                                        Rect{0, 0, 1, 1}, carry, &refused),
                          nullptr);
                EXPECT_EQ(refused.reason, tiling.reason);
            }
            break;
        }
    }
    // The context as the whole run leaves it: generator, sample mode, notes.
    finishStep(step, pieceContext, whole);
    EXPECT_EQ(pieceContext.sampleMode, wholeContext.sampleMode);
    // Notes are compared only for steps that were cut into pieces.
    if (tiling.tiling != Tiling::WholePicture) {
        EXPECT_EQ(pieceContext.notes, context.notes);
    }
    // Equal next draws show that the pieces advanced the generator exactly as far as the whole run
    // did.
    EXPECT_EQ(pieceRandom.next(), wholeRandom.next());
}

TEST(Region, EveryOperationHasCases) {
    for (const Operation* operation : allOperations()) {
        // An operation counts as listed when a row's first line is its name alone or starts with
        // its name and a space. The space keeps "blur" from matching a longer name that starts
        // with blur.
        const bool listed = std::any_of(cases().begin(), cases().end(), [&](const auto& lines) {
            const std::string first = lines.front();
            return first.rfind(std::string(operation->name) + " ", 0) == 0 ||
                   first == operation->name;
        });
        EXPECT_TRUE(listed) << operation->name << " has no arguments to be tried with";
    }
}

TEST(Region, TilingOfEachOperation) {
    const struct {
        const char* line;
        Tiling tiling;
    } table[] = {
        {"brightness 2", Tiling::AnyRegion},
        {"contrast 2", Tiling::AnyRegion},
        {"saturation 2", Tiling::AnyRegion},
        {"channel red", Tiling::AnyRegion},
        {"opaque", Tiling::AnyRegion},
        {"negate", Tiling::AnyRegion},
        {"posterize 3", Tiling::AnyRegion},
        {"noise 1", Tiling::AnyRegion},
        {"posterize-noise 2", Tiling::AnyRegion},
        {"dither-ordered 2", Tiling::AnyRegion},
        {"patchwork", Tiling::AnyRegion},
        {"edges", Tiling::AnyRegion},
        {"crop 3x3", Tiling::AnyRegion},
        {"flip", Tiling::AnyRegion},
        {"flop", Tiling::AnyRegion},
        {"sample-mode gaussian", Tiling::AnyRegion},
        {"dither-diffusion 2", Tiling::RowsInOrder},
        {"blur 3", Tiling::ColumnsInOrder},
        {"sharpen 5", Tiling::ColumnsInOrder},
        {"scale 2 2", Tiling::AnyRegion},
        {"resize 50%", Tiling::AnyRegion},
        {"resize 9x9 --filter sample", Tiling::AnyRegion},
        {"rotate 30", Tiling::WholePicture},
        {"turn 90", Tiling::WholePicture},
        {"trim", Tiling::WholePicture},
        {"warp sine", Tiling::WholePicture},
        {"auto-orient", Tiling::WholePicture},
    };
    for (const auto& row : table) {
        const Chain chain = chainOf(row.line);
        // Every row is asked under the Nearest sample mode. Only rows expected to be WholePicture
        // may carry a reason.
        const TilingRule rule = tilingOf(chain.steps[0], Nearest);
        EXPECT_EQ(rule.tiling, row.tiling) << row.line;
        EXPECT_EQ(rule.reason.empty(), row.tiling != Tiling::WholePicture) << row.line;
    }
    // The rows' own properties agree: the order of visiting decides the strips.
    for (const Operation* operation : allOperations()) {
        // A step built straight from the registry: one empty value per argument, every option at
        // its default and marked as not given.
        Step step{operation, {}, operation->name};
        step.arguments.values.resize(operation->args.size());
        for (const OptionSpec& option : operation->options) {
            step.arguments.options.push_back(option.defaultValue);
            step.arguments.optionGiven.push_back(false);
        }
        const Tiling tiling = tilingOf(step, Nearest).tiling;
        // An operation's order forces the tiling: CarriedError means rows in order and
        // RewrittenNeighbours means columns in order. Any other operation is held to no tiling
        // here, beyond never being WholePicture unless its reach is kWholePicture.
        const Tiling expected = operation->order == Order::CarriedError ? Tiling::RowsInOrder
                                : operation->order == Order::RewrittenNeighbours
                                    ? Tiling::ColumnsInOrder
                                    : tiling;
        EXPECT_EQ(tiling, expected) << operation->name;
        if (operation->reach != kWholePicture) {
            EXPECT_NE(tiling, Tiling::WholePicture) << operation->name;
        }
    }
    // Without a generator the noise draws from rand(), which cannot jump.
    const StepContext withoutGenerator;
    for (const char* line : {"noise 0.5", "posterize-noise 2"}) {
        const TilingRule rule = tilingOf(chainOf(line).steps[0], Nearest, withoutGenerator);
        EXPECT_EQ(rule.tiling, Tiling::WholePicture);
        EXPECT_NE(rule.reason.find("rand()"), std::string::npos) << rule.reason;
    }
}

TEST(Region, PiecesOfEveryOperationAreTheWholeRunsBytes) {
    // A fixed seed makes failures repeat. The engine is shared by every case, so adding a case
    // changes the pictures and cuts of all later ones.
    std::mt19937 engine(20261213);
    for (const auto& lines : cases()) {
        for (const std::string& line : lines) {
            for (const auto& [width, height] : sizesFor(engine)) {
                const auto picture =
                    testing::randomImage(width, height, static_cast<uint32_t>(engine()));
                checkPieces(line, *picture, static_cast<uint32_t>(engine()), engine);
            }
        }
    }
}

// Chains through RegionPlan, against applySteps.
TEST(Region, PlansOfChainsAreTheWholeRunsBytes) {
    std::mt19937 engine(7);
    const char* const lines[] = {
        "noise 0.3 edges patchwork --tile 7 flop",
        "noise 0.3 edges patchwork --tile 7 scale 0.7 1.3",
        "sample-mode bilinear scale 1.6 0.7 edges resize 50% --filter triangle flip",
        "crop 30x20+4+1 sample-mode gaussian resize 17x9! --filter sample dither-ordered 3",
        "crop 20x15+3+2 flop posterize-noise 3 dither-ordered 2",
        "noise 0.2 negate noise 0.5 flip posterize-noise 2",
        "sample-mode bilinear brightness 1.2 crop 9x30+1+1 edges edges",
        "opaque",
    };
    for (const char* line : lines) {
        for (const auto& [width, height] : sizesFor(engine)) {
            SCOPED_TRACE(std::string(line) + " on " + std::to_string(width) + "x" +
                         std::to_string(height));
            const Chain chain = chainOf(line);
            const auto source =
                testing::randomImage(width, height, static_cast<uint32_t>(engine()));
            const auto seed = static_cast<uint32_t>(engine());
            Random random(seed);
            StepContext context;
            context.random = &random;
            auto expected = std::make_unique<Image>(*source);
            Failure failure;
            // RegionPlan::make must succeed exactly when applySteps does on the whole picture.
            const bool ran = applySteps(chain, expected, context, &failure);
            RegionPlan plan;
            // start is a separate generator with the same seed as random. applySteps advanced
            // random, while the plan gets its own starting state.
            const Random start(seed);
            Failure planFailure;
            ASSERT_EQ(RegionPlan::make(chain, 0, chain.steps.size(), Size{width, height}, Nearest,
                                       &start, plan, &planFailure),
                      ran)
                << planFailure.reason;
            if (!ran) {
                // A crop outside a small picture: refused alike.
                EXPECT_EQ(planFailure.reason, failure.reason);
                continue;
            }
            EXPECT_EQ(plan.resultSize().width, expected->width);
            EXPECT_EQ(plan.resultSize().height, expected->height);
            EXPECT_EQ(plan.sampleModeAfter(), context.sampleMode);
            // The plan's generator after the chain must match the whole run's generator, compared
            // by one draw from each.
            Random after = plan.randomAfter();
            EXPECT_EQ(after.next(), random.next());
            const std::vector<int64_t> xs = cutsOf(expected->width, engine);
            const std::vector<int64_t> ys = cutsOf(expected->height, engine);
            for (size_t i = 0; i + 1 < xs.size(); ++i) {
                for (size_t j = 0; j + 1 < ys.size(); ++j) {
                    const Rect want{xs[i], ys[j], xs[i + 1] - xs[i], ys[j + 1] - ys[j]};
                    const Rect window = plan.sourceWindow(want);
                    // Each tile comes from the original source cut to the plan's window, through
                    // every step of the chain at once, with no carry.
                    const auto piece =
                        plan.compute(*cutOf(*source, window), window, want, {}, &failure);
                    ASSERT_NE(piece, nullptr) << failure.reason;
                    EXPECT_TRUE(sameBytes(*piece, *cutOf(*expected, want)));
                }
            }
        }
    }
}

TEST(Region, PlansRefuseWhatTheWholeRunRefuses) {
    const struct {
        const char* line;
        const char* reason;  // "": applySteps's own
    } table[] = {
        {"negate rotate 30", "rotate 30: a result pixel may read any source pixel"},
        {"blur 3", "blur 3: goes by strips in order, not by any region"},
        {"crop 5x5+100+100 negate", ""},
        {"negate --limit-pixels 1000", ""},
    };
    for (const auto& row : table) {
        const Chain chain = chainOf(row.line);
        RegionPlan plan;
        Failure failure;
        EXPECT_FALSE(RegionPlan::make(chain, 0, chain.steps.size(), Size{40, 30}, Nearest, nullptr,
                                      plan, &failure))
            << row.line;
        // An empty reason means the expected text is whatever applySteps itself reports on a 40x30
        // picture.
        std::string reason = row.reason;
        if (reason.empty()) {
            auto picture = testing::randomImage(40, 30, 1);
            Chain limited = chain;
            StepContext context;
            Failure whole;
            EXPECT_FALSE(applySteps(limited, picture, context, &whole)) << row.line;
            reason = whole.reason;
        }
        EXPECT_EQ(failure.reason, reason) << row.line;
    }
}

// Pieces of one plan from several threads at once, and rectangles no picture has.
TEST(Region, PlansComputeFromManyThreadsAndRefuseWildRectangles) {
    const Chain chain = chainOf("noise 0.4 sample-mode gaussian scale 1.3 0.8 patchwork --tile 5");
    const auto source = testing::randomImage(37, 29, 5);
    auto expected = std::make_unique<Image>(*source);
    Random random(9);
    StepContext context;
    context.random = &random;
    Failure failure;
    ASSERT_TRUE(applySteps(chain, expected, context, &failure)) << failure.reason;
    RegionPlan plan;
    const Random start(9);
    ASSERT_TRUE(RegionPlan::make(chain, 0, chain.steps.size(), Size{37, 29}, Nearest, &start, plan,
                                 &failure))
        << failure.reason;
    const Rect all{0, 0, 37, 29};
    // Rectangles whose ends overflow int64, or whose width is negative, must make compute return
    // nullptr. sourceWindow must still give a window of non-negative width.
    for (const Rect& wild : {Rect{INT64_MAX - 1, 0, 5, 5}, Rect{0, 0, -3, 4},
                             Rect{INT64_MIN, INT64_MIN, INT64_MAX, INT64_MAX}}) {
        EXPECT_EQ(plan.compute(*source, all, wild, {}, &failure), nullptr);
        const Rect window = plan.sourceWindow(wild);
        EXPECT_GE(window.width, 0);
    }
#if defined(__EMSCRIPTEN__)
    GTEST_SKIP() << "no threads in the WebAssembly build";
#else
    // Each thread its own rows of 3-pixel tiles.
    constexpr int kThreads = 4;
    // One counter per thread, each touched only by its own thread, so no lock is needed; they are
    // read only after join.
    std::vector<int> same(kThreads, 0);
    std::vector<int> tiles(kThreads, 0);
    std::vector<std::thread> threads;
    const Size size = plan.resultSize();
    for (int k = 0; k < kThreads; ++k) {
        threads.emplace_back([&, k] {
            // Thread k takes rows k, k+4, k+8, and so on, in tiles 3 pixels wide with a narrower
            // last tile. For a width of 10 that is widths 3, 3, 3 and 1.
            for (int64_t y = k; y < size.height; y += kThreads) {
                for (int64_t x = 0; x < size.width; x += 3) {
                    const Rect want{x, y, std::min<int64_t>(3, size.width - x), 1};
                    Failure reason;
                    // All threads call compute on the one plan and the one source at the same
                    // time.
                    const auto piece = plan.compute(*source, all, want, {}, &reason);
                    ++tiles[static_cast<size_t>(k)];
                    if (piece && sameBytes(*piece, *cutOf(*expected, want))) {
                        ++same[static_cast<size_t>(k)];
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    // Equal vectors mean every tile of every thread came back with the whole run's bytes.
    EXPECT_EQ(same, tiles);
#endif
}

}  // namespace
}  // namespace tesselane::ops
