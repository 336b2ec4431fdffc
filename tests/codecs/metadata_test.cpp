// The orientation inside EXIF: read, reset, and EXIF told apart from what wraps it, on blocks
// built here, both byte orders, and malformed blocks that must read as "no orientation".

#include "tesselane/codecs/metadata.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tesselane {
namespace {

// A TIFF structure whose first directory holds the entries (tag, type, count, value), value
// in the first two bytes of the value field.
std::vector<uint8_t> exifWith(bool little, const std::vector<std::vector<uint32_t>>& entries) {
    std::vector<uint8_t> out;
    const auto put16 = [&](uint32_t v) {
        if (little) {
            out.push_back(static_cast<uint8_t>(v));
            out.push_back(static_cast<uint8_t>(v >> 8));
        } else {
            out.push_back(static_cast<uint8_t>(v >> 8));
            out.push_back(static_cast<uint8_t>(v));
        }
    };
    const auto put32 = [&](uint32_t v) {
        if (little) {
            put16(v & 0xFFFF);
            put16(v >> 16);
        } else {
            put16(v >> 16);
            put16(v & 0xFFFF);
        }
    };
    const std::string header = little ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    out.assign(header.begin(), header.end());
    put32(8);
    put16(static_cast<uint32_t>(entries.size()));
    for (const auto& entry : entries) {
        put16(entry[0]);
        put16(entry[1]);
        put32(entry[2]);
        put16(entry[3]);
        put16(0);
    }
    put32(0);
    return out;
}

TEST(Metadata, OrientationReadAndResetInBothByteOrders) {
    for (const bool little : {true, false}) {
        for (uint32_t value = 1; value <= 8; ++value) {
            // The orientation after another entry, as cameras write it.
            std::vector<uint8_t> exif =
                exifWith(little, {{0x010F, 2, 4, 0x4142}, {0x0112, 3, 1, value}});
            EXPECT_EQ(exifOrientation(exif), static_cast<int32_t>(value)) << little;
            const std::vector<uint8_t> before = exif;
            ASSERT_TRUE(setExifOrientation(exif, 1));
            EXPECT_EQ(exifOrientation(exif), 1);
            // Only the value's two bytes change.
            size_t changed = 0;
            for (size_t i = 0; i < exif.size(); ++i) changed += exif[i] != before[i];
            EXPECT_EQ(changed, value == 1 ? 0u : 1u);
        }
    }
}

TEST(Metadata, MalformedOrMissingOrientationReadsAsUpright) {
    std::vector<uint8_t> cut = exifWith(true, {{0x0112, 3, 1, 6}});
    cut.resize(cut.size() - 10);  // the entry's value cut off
    std::vector<uint8_t> farDirectory = exifWith(true, {{0x0112, 3, 1, 6}});
    farDirectory[4] = 0xF0;  // the directory past the end
    farDirectory[7] = 0xFF;
    std::vector<uint8_t> manyEntries = exifWith(false, {{0x0112, 3, 1, 6}});
    manyEntries[8] = 0xFF;  // a count of entries the block cannot hold, orientation not first
    manyEntries[9] = 0xFF;
    manyEntries[11] = 0x11;
    const std::vector<std::vector<uint8_t>> cases = {
        {},
        {'I', 'I', '*', 0},
        exifWith(true, {}),
        exifWith(true, {{0x0112, 4, 1, 6}}),  // not a SHORT
        exifWith(true, {{0x0112, 3, 2, 6}}),  // two values
        cut,
        farDirectory,
        manyEntries,
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<uint8_t> exif = cases[i];
        EXPECT_EQ(exifOrientation(exif), 1) << i;
        EXPECT_FALSE(setExifOrientation(exif, 1)) << i;
        EXPECT_EQ(exif, cases[i]) << i;
    }
    // A value no orientation has reads as upright, and a writer may still set a real one.
    for (const uint32_t value : {0u, 9u, 0xFFFFu}) {
        std::vector<uint8_t> exif = exifWith(true, {{0x0112, 3, 1, value}});
        EXPECT_EQ(exifOrientation(exif), 1) << value;
        ASSERT_TRUE(setExifOrientation(exif, 6));
        EXPECT_EQ(exifOrientation(exif), 6);
    }
}

TEST(Metadata, ExifFoundInsideEachFormatsWrapping) {
    const std::vector<uint8_t> tiff = exifWith(false, {{0x0112, 3, 1, 6}});
    const auto with = [&](std::vector<uint8_t> prefix) {
        prefix.insert(prefix.end(), tiff.begin(), tiff.end());
        return prefix;
    };
    const std::vector<uint8_t> jpeg = with({'E', 'x', 'i', 'f', 0, 0});
    const std::vector<uint8_t> heif = with({0, 0, 0, 6, 'E', 'x', 'i', 'f', 0, 0});
    const std::vector<uint8_t> heifBare = with({0, 0, 0, 0});
    for (const auto& block : {tiff, jpeg, heif, heifBare}) {
        EXPECT_EQ(exifFromBlock(block.data(), block.size()), tiff);
    }
    const std::vector<uint8_t> pastEnd = {0, 0, 0, 200, 'M', 'M', 0, '*'};
    const std::string xmp = "http://ns.adobe.com/xap/1.0/";
    EXPECT_TRUE(exifFromBlock(pastEnd.data(), pastEnd.size()).empty());
    EXPECT_TRUE(exifFromBlock(reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size()).empty());
    EXPECT_TRUE(exifFromBlock(nullptr, 0).empty());
}

}  // namespace
}  // namespace tesselane
