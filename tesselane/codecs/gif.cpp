// GIF through giflib: the first frame, as Pillow 9.4 gives it.
//
// The picture is the logical screen, made larger to hold the first frame when the frame
// passes its edges; the frame's pixels go to their place and the rest of the screen gets the
// transparent index when the frame has one, else index 0. Indices become their colour in the
// frame's own colour map, else the file's; an index the map does not reach, or any index of a
// file with no colour map, is the grey level i (R = G = B = i). A frame with a
// transparent index (its graphic control extension) makes a picture with alpha: 0 where the
// index is the transparent one, 255 elsewhere; without one, alpha 0 as for every file without
// alpha. Interlaced frames are put back in order. XMP in an "XMP DataXMP" application
// extension before the frame is kept; the other frames, comments and the rest are not.

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tesselane/codecs/detail/codec.h"

namespace tesselane::codec {
namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int readMemory(GifFileType* gif, GifByteType* out, int count) {
    Memory& memory = *static_cast<Memory*>(gif->UserData);
    if (count <= 0) return 0;
    const size_t length = std::min(static_cast<size_t>(count), memory.size - memory.position);
    std::memcpy(out, memory.data + memory.position, length);
    memory.position += length;
    return static_cast<int>(length);
}

struct File {
    GifFileType* gif = nullptr;
    ~File() {
        if (gif != nullptr) DGifCloseFile(gif, nullptr);
    }
};

bool failGif(int error, Failure& failure) {
    switch (error) {
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_NO_SCRN_DSCR:
        case D_GIF_ERR_NO_IMAG_DSCR:
            return failContent(failure, "truncated GIF");
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return failMemory(failure);
        case D_GIF_ERR_NOT_GIF_FILE:
            return failContent(failure, "not a GIF file");
        default: {
            const char* text = GifErrorString(error);
            return failContent(failure, "corrupt GIF data (%s)", text != nullptr ? text : "?");
        }
    }
}

// The XMP of an "XMP DataXMP" extension: its sub-blocks with their length bytes are the packet
// as written, followed by the 256-byte "magic trailer" that makes them so.
std::string xmpPacket(const std::string& raw) {
    const size_t end = raw.find("<?xpacket end=");
    if (end != std::string::npos) {
        const size_t close = raw.find("?>", end);
        if (close != std::string::npos) return raw.substr(0, close + 2);
    }
    const size_t trailer = raw.find("\x01\xFF\xFE\xFD");
    return raw.substr(0, trailer);
}

// Reads the extension whose first block is at hand: a graphic control extension's
// transparent index into transparent, an XMP packet into xmp; false when the file fails.
bool readExtension(GifFileType* gif, int code, GifByteType* block, int& transparent,
                   std::string& xmp) {
    bool isXmp = false;
    if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr && block[0] >= 4) {
        transparent = (block[1] & 1) != 0 ? block[4] : -1;
    } else if (code == APPLICATION_EXT_FUNC_CODE && block != nullptr && block[0] == 11 &&
               std::memcmp(block + 1, "XMP DataXMP", 11) == 0) {
        isXmp = true;
    }
    std::string raw;
    while (block != nullptr) {
        if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        if (block != nullptr && isXmp && raw.size() < (size_t{16} << 20)) {
            raw.append(reinterpret_cast<const char*>(block), size_t{block[0]} + 1);
        }
    }
    if (isXmp && !raw.empty()) xmp = xmpPacket(raw);
    return true;
}

}  // namespace

bool decodeGif(const uint8_t* data, size_t size, const ReadOptions& options,
               DecodedPicture& picture, Failure& failure) {
    Memory memory{data, size, 0};
    int error = 0;
    File file;
    file.gif = DGifOpen(&memory, readMemory, &error);
    GifFileType* gif = file.gif;
    if (gif == nullptr) return failGif(error, failure);
    int transparent = -1;
    std::string xmp;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) == GIF_ERROR) return failGif(gif->Error, failure);
        if (record == TERMINATE_RECORD_TYPE) return failContent(failure, "GIF without a frame");
        if (record == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* block = nullptr;
            if (DGifGetExtension(gif, &code, &block) == GIF_ERROR ||
                !readExtension(gif, code, block, transparent, xmp)) {
                return failGif(gif->Error, failure);
            }
            continue;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) break;
    }
    if (DGifGetImageDesc(gif) == GIF_ERROR) return failGif(gif->Error, failure);
    const GifImageDesc& frame = gif->Image;
    if (frame.Left < 0 || frame.Top < 0 || frame.Width <= 0 || frame.Height <= 0) {
        return failContent(failure, "corrupt GIF data (bad frame size)");
    }
    const auto frameWidth = static_cast<uint32_t>(frame.Width);
    const auto frameHeight = static_cast<uint32_t>(frame.Height);
    const auto left = static_cast<uint32_t>(frame.Left), top = static_cast<uint32_t>(frame.Top);
    const uint32_t width =
        std::max(static_cast<uint32_t>(std::max(gif->SWidth, 0)), left + frameWidth);
    const uint32_t height =
        std::max(static_cast<uint32_t>(std::max(gif->SHeight, 0)), top + frameHeight);
    if (!acceptSize(width, height, options, failure) ||
        !allocatePicture(width, height, picture, failure)) {
        return false;
    }

    // The colours of the 256 indices: the map's, grey levels past its end.
    Pixel colours[256];
    const ColorMapObject* map = frame.ColorMap != nullptr ? frame.ColorMap : gif->SColorMap;
    for (int i = 0; i < 256; ++i) {
        const auto v = static_cast<uint8_t>(i);
        colours[i] = Pixel{v, v, v, 255};
        if (map != nullptr && i < map->ColorCount && map->Colors != nullptr) {
            const GifColorType& c = map->Colors[i];
            colours[i] = Pixel{c.Red, c.Green, c.Blue, 255};
        }
    }
    const bool alpha = transparent >= 0;
    if (alpha) colours[transparent].a = 0;

    Pixel* pixels = picture.pixels.get();
    const Pixel fill = colours[alpha ? transparent : 0];
    std::fill(pixels, pixels + size_t{width} * height, fill);
    std::unique_ptr<GifPixelType[]> row(new (std::nothrow) GifPixelType[frameWidth]);
    if (!row) return failMemory(failure);
    // Interlaced rows come in four passes: every 8th from 0, every 8th from 4, every 4th from
    // 2, every 2nd from 1.
    static constexpr uint32_t kStart[4] = {0, 4, 2, 1};
    static constexpr uint32_t kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const uint32_t start = frame.Interlace ? kStart[pass] : 0;
        const uint32_t step = frame.Interlace ? kStep[pass] : 1;
        for (uint32_t y = start; y < frameHeight; y += step) {
            if (DGifGetLine(gif, row.get(), frame.Width) == GIF_ERROR) {
                picture.pixels.reset();
                return failGif(gif->Error, failure);
            }
            Pixel* out = pixels + size_t{top + y} * width + left;
            for (uint32_t x = 0; x < frameWidth; ++x) out[x] = colours[row[x]];
        }
    }
    if (!alpha) clearAlpha(pixels, size_t{width} * height);
    picture.header.bitDepth = alpha ? 32 : 24;
    picture.metadata.xmp = std::move(xmp);
    return true;
}

}  // namespace tesselane::codec
