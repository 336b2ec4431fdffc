// The registry's rows against the plain rules (tests/reference/reference_ops.h) and against
// what they say of themselves: each row's example, run through its run function on random
// pictures of awkward sizes at every thread count and vector level, gives the reference's
// bytes and what the reference says must hold.

#include "tesselane/ops/registry.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tesselane/ops/chain.h"
#include "tests/helpers/images.h"
#include "tests/helpers/variants.h"
#include "tests/reference/reference_ops.h"

namespace tesselane::ops {
namespace {

// The words of a row's example, "sample-mode bilinear scale 1.5 1.5" without its quotes.
std::vector<std::string> exampleWords(const Operation& row) {
    std::istringstream in(row.example);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

TEST(Registry, NamesAreUniqueAndFound) {
    std::set<std::string> names;
    std::set<std::string> python;
    for (const Operation* row : allOperations()) {
        SCOPED_TRACE(row->name);
        EXPECT_TRUE(names.insert(row->name).second);
        EXPECT_EQ(findOperation(row->name), row);
        if (row->python != nullptr) {
            EXPECT_TRUE(python.insert(row->python).second);
        }
        for (const OptionSpec& option : row->options) {
            if (option.pythonFunction != nullptr) {
                EXPECT_TRUE(python.insert(option.pythonFunction).second);
            }
        }
    }
    EXPECT_EQ(findOperation("shatter"), nullptr);
}

TEST(Registry, EveryRowThatMakesAPictureHasItsReference) {
    for (const Operation* row : allOperations()) {
        SCOPED_TRACE(row->name);
        EXPECT_EQ(reference::referenceFor(row->name) != nullptr, row->makes != Makes::Nothing);
        // What a tiling caller reads: a row that needs the whole picture says nothing more.
        if (row->reach == kWholePicture) {
            EXPECT_FALSE(row->mapsPositions);
        }
        // The rows that draw split their columns between threads too, each band drawing from
        // a generator jumped to its first draw, so the draws keep their order.
        if (row->order == Order::Draws) {
            EXPECT_TRUE(row->threads);
        }
    }
}

TEST(Registry, ResultSizesTakeAnyNumber) {
    // Callers other than the command line (Python, the fuzzer) give any value; the sizes told
    // before the work stay defined (the sanitizer build checks there is no undefined
    // behaviour).
    const double reals[] = {std::nan(""), INFINITY, -INFINITY, 1e300, -1e300, 0.0};
    const int64_t integers[] = {INT64_MIN, INT64_MAX, INT32_MIN, -1, 0, 90, INT32_MAX};
    for (const Operation* row : allOperations()) {
        if (row->resultSize == nullptr) continue;
        SCOPED_TRACE(row->name);
        for (size_t k = 0; k < 7; ++k) {
            Arguments arguments;
            arguments.alternative = k % 2 == 1 && !row->alternative.empty();
            for (const ArgSpec& spec : arguments.alternative ? row->alternative : row->args) {
                Value value;
                value.real = reals[k % 6];
                value.integer = integers[k];
                if (spec.kind == ArgKind::Size || spec.kind == ArgKind::Region) {
                    value.geometry.width = 3;
                    value.geometry.height = 2;
                }
                arguments.values.push_back(value);
            }
            for (const OptionSpec& option : row->options) {
                arguments.options.push_back(option.defaultValue);
                arguments.optionGiven.push_back(false);
            }
            const Size size = row->resultSize({41, 29}, arguments);
            EXPECT_GE(size.width, 0);
            EXPECT_GE(size.height, 0);
        }
    }
}

TEST(Registry, EachExampleGivesTheReferencesBytes) {
    for (const Operation* row : allOperations()) {
        if (row->makes == Makes::Nothing) continue;
#if !defined(__GLIBC__)
        // The reference draws from rand(), the row from a Random with rand()'s GNU sequence.
        if (row->order == Order::Draws) continue;
#endif
        SCOPED_TRACE(row->example);
        Chain chain;
        Failure failure;
        ASSERT_TRUE(parseChain(exampleWords(*row), chain, &failure)) << failure.reason;
        const reference::ReferenceOperation& plain = *reference::referenceFor(row->name);
        uint32_t seed = 1;
        for (const auto& [width, height] : testing::awkwardSizes()) {
            SCOPED_TRACE(::testing::Message() << width << "x" << height);
            std::unique_ptr<Image> source = testing::randomImage(width, height, ++seed);
            // The steps of the example before the row's own make its picture and context.
            StepContext context;
            size_t at = 0;
            for (; chain.steps[at].operation != row; ++at) {
                std::unique_ptr<Image> made;
                ASSERT_TRUE(chain.steps[at].operation->run(*source, chain.steps[at].arguments,
                                                           context, made, nullptr));
                if (made) source = std::move(made);
            }
            const Arguments& arguments = chain.steps[at].arguments;
            testing::forEachVariant([&](Threads threads) {
                Image actual(*source);
                Random random(seed);
                context.threads = threads;
                context.random = &random;
                std::unique_ptr<Image> output;
                const bool done = row->run(actual, arguments, context, output, nullptr);
                const Image* after = !done ? nullptr : output ? output.get() : &actual;
                if (plain.holds != nullptr) {
                    EXPECT_TRUE(plain.holds(*source, after, arguments));
                }
                if (!done) return;
                // A row in place makes nothing new; one that makes a new picture may find the
                // picture already as asked (resize) and leave it.
                if (row->makes == Makes::InPlace) {
                    EXPECT_EQ(output, nullptr);
                }
                if (!output && row->makes == Makes::NewPicture) {
                    EXPECT_TRUE(testing::sameImage(*source, actual));
                }
                Image expected(*source);
                std::unique_ptr<Image> made;
                std::srand(seed);
                ASSERT_TRUE(plain.apply(expected, arguments, context.sampleMode, made));
                EXPECT_TRUE(testing::sameImage(made ? *made : expected, *after));
            });
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
}

}  // namespace
}  // namespace tesselane::ops

namespace tesselane::ops {
namespace {

// What a chain carries from step to step: alpha means something while every row keeps it,
// the file's metadata and resolution follow each new picture, and auto-orient's own
// orientation and swapped resolution are not overwritten by the source's.
TEST(Registry, ChainsCarryAlphaMetadataAndResolution) {
    const struct {
        const char* chain;
        bool alpha;
        int32_t orientation;
        int32_t xPixelsPerMeter;
    } cases[] = {
        {"flop", true, 6, 1000},
        {"negate scale 2 2", true, 6, 1000},
        {"blur box", false, 6, 1000},
        {"channel alpha", true, 6, 1000},
        {"channel red flop", false, 6, 1000},
        {"auto-orient", true, 1, 2000},
        {"flop auto-orient turn 90", true, 1, 2000},
        {"opaque auto-orient", false, 1, 2000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.chain);
        std::istringstream in(c.chain);
        std::vector<std::string> words;
        for (std::string word; in >> word;) words.push_back(word);
        Chain chain;
        Failure failure;
        ASSERT_TRUE(parseChain(words, chain, &failure)) << failure.reason;
        std::unique_ptr<Image> picture = testing::randomImage(6, 4, 3);
        picture->bitmap.bitDepth = 32;
        picture->bitmap.xPixelsPerMeter = 1000;
        picture->bitmap.yPixelsPerMeter = 2000;
        picture->metadata.orientation = 6;
        picture->metadata.xmp = "<x/>";
        StepContext context;
        ASSERT_TRUE(applySteps(chain, picture, context, &failure)) << failure.reason;
        EXPECT_EQ(picture->hasAlpha(), c.alpha);
        EXPECT_EQ(picture->metadata.orientation, c.orientation);
        EXPECT_EQ(picture->metadata.xmp, "<x/>");
        EXPECT_EQ(picture->bitmap.xPixelsPerMeter, c.xPixelsPerMeter);
    }
}

}  // namespace
}  // namespace tesselane::ops
