/*
 * Reads ImageMagick-style size and region text into a Geometry, then turns it into pixel sizes and
 * crop rectangles. parseGeometry clears the Geometry and hands the text to parseSize or
 * parseRegion by ArgKind. Both scan digits with readNumber and report every refusal through refuse
 * as a Failure of kind Refused. resizeTarget works on a parsed Size with the rounding helpers
 * proportional and percentOf, and exactFactor finds the scale factor that lands on a chosen
 * length. cropRegion builds a Region from either crop form, clipRegion cuts it to the picture, and
 * describeRegion writes it back as text.
 */
#include "tesselane/ops/geometry_args.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tesselane::ops {
namespace {

constexpr const char* kSizeForms =
    "must be a size such as 50%, 640x480, 640x480!, 640x, x480, 640x480> or 640x480<";
constexpr const char* kRegionForms = "must be a region WxH+X+Y such as 160x120+100+60";

// Reads the digits (and, with fraction, one decimal point) at text[at]; false when there are
// none.
bool readNumber(const std::string& text, size_t& at, bool fraction, double& value) {
    // Only digits and at most one point are taken, never a sign, so "-5" reads nothing. With
    // fraction, "1.2.3" stops at the second point, which the caller then refuses; a lone "." is
    // refused, while "3." and ".5" pass as 3 and 0.5.
    const size_t start = at;
    bool point = false;
    while (at < text.size() &&
           ((text[at] >= '0' && text[at] <= '9') || (fraction && text[at] == '.' && !point))) {
        point = point || text[at] == '.';
        ++at;
    }
    if (at == start || text.substr(start, at - start) == ".") return false;
    value = std::strtod(text.substr(start, at - start).c_str(), nullptr);
    return true;
}

bool refuse(Failure* failure, const char* reason) {
    return fail(failure, Failure::Kind::Refused, reason);
}

bool parseSize(const std::string& text, Geometry& g, Failure* failure) {
    size_t at = 0;
    double value = 0;
    // Reads one side and a '%' directly after it. The flag is set on the whole geometry, so
    // "50%x30" makes both sides percentages.
    const auto side = [&](std::optional<double>& out) {
        if (!readNumber(text, at, true, value)) return;
        out = value;
        if (at < text.size() && text[at] == '%') {
            g.percent = true;
            ++at;
        }
    };
    side(g.width);
    if (at < text.size() && (text[at] == 'x' || text[at] == 'X')) {
        ++at;
        side(g.height);
    }
    // Flags follow the sides in any order and may repeat; any other character, such as a second
    // 'x' or a point, refuses the text. "640x480>" sets width 640, height 480 and onlyShrink.
    for (; at < text.size(); ++at) {
        switch (text[at]) {
            case '%':
                g.percent = true;
                break;
            case '!':
                g.exact = true;
                break;
            case '>':
                g.onlyShrink = true;
                break;
            case '<':
                g.onlyEnlarge = true;
                break;
            default:
                return refuse(failure, kSizeForms);
        }
    }
    if (!g.width && !g.height) return refuse(failure, kSizeForms);
    if (g.onlyShrink && g.onlyEnlarge)
        return refuse(failure, "cannot both only shrink (>) and only enlarge (<)");
    if (g.percent) {
        for (const auto& length : {g.width, g.height}) {
            if (length && !(*length > 0 && std::isfinite(*length))) {
                return refuse(failure, "percentages must lie above 0");
            }
        }
        if (g.exact) return refuse(failure, "takes no '!' with percentages");
        return true;
    }
    for (const auto& length : {g.width, g.height}) {
        if (length && !(*length >= 1 && *length <= INT32_MAX && *length == std::floor(*length))) {
            return refuse(failure, "sides must be whole numbers 1..2147483647");
        }
    }
    if (g.exact && !(g.width && g.height)) return refuse(failure, "needs both sides with '!'");
    return true;
}

bool parseRegion(const std::string& text, Geometry& g, Failure* failure) {
    size_t at = 0;
    double width = 0;
    double height = 0;
    if (!readNumber(text, at, false, width) || at >= text.size() ||
        (text[at] != 'x' && text[at] != 'X')) {
        return refuse(failure, kRegionForms);
    }
    ++at;
    if (!readNumber(text, at, false, height)) return refuse(failure, kRegionForms);
    if (width < 1 || width > INT32_MAX || height < 1 || height > INT32_MAX) {
        return refuse(failure, "sides must be whole numbers 1..2147483647");
    }
    g.width = width;
    g.height = height;
    // Offsets come X first, then Y, each with its own sign, and the text may stop after the sides
    // or after X: "160x120+100" sets only x. A third offset is left over for the final check to
    // refuse.
    for (std::optional<int64_t>* offset : {&g.x, &g.y}) {
        if (at == text.size()) break;
        const char sign = text[at++];
        double value = 0;
        if ((sign != '+' && sign != '-') || !readNumber(text, at, false, value)) {
            return refuse(failure, kRegionForms);
        }
        if (value > INT32_MAX)
            return refuse(failure, "offsets must lie in -2147483647..2147483647");
        *offset = static_cast<int64_t>(sign == '-' ? -value : value);
    }
    if (at != text.size()) return refuse(failure, kRegionForms);
    return true;
}

// length x numerator / denominator rounded, halves up, and at least 1.
int64_t proportional(int64_t length, int64_t numerator, int64_t denominator) {
    // Equals floor(length x numerator / denominator + 1/2) in integers: length 3, numerator 1 and
    // denominator 2 give (6 + 2) / 4 = 2, so 1.5 rounds up.
    return std::max<int64_t>(1, (2 * length * numerator + denominator) / (2 * denominator));
}

int64_t percentOf(int64_t length, double percent) {
    // Rounds halves up through floor(x + 0.5), capped at 9e18 so that the cast to int64_t stays in
    // range: 45 pixels at 50% gives floor(23.0) = 23.
    return std::max<int64_t>(
        1, static_cast<int64_t>(
               std::min(std::floor(static_cast<double>(length) * percent / 100.0 + 0.5), 9.0e18)));
}

}  // namespace

bool parseGeometry(const std::string& text, ArgKind kind, Geometry& geometry, Failure* failure) {
    geometry = Geometry{};
    return kind == ArgKind::Size ? parseSize(text, geometry, failure)
                                 : parseRegion(text, geometry, failure);
}

Size resizeTarget(int64_t width, int64_t height, const Geometry& g) {
    const Size same{width, height};
    // parseSize lets '!' through only with both sides, so both are set here; '>' and '<' then act
    // on each side alone: an 800x600 picture with "640x700!>" gets 640x600.
    if (g.exact) {
        Size target{static_cast<int64_t>(*g.width), static_cast<int64_t>(*g.height)};
        if (g.onlyShrink) target = {std::min(width, target.width), std::min(height, target.height)};
        if (g.onlyEnlarge) {
            target = {std::max(width, target.width), std::max(height, target.height)};
        }
        return target;
    }
    Size target;
    bool grows = false;
    bool shrinks = false;
    if (g.percent) {
        const double px = g.width ? *g.width : *g.height;
        const double py = g.height ? *g.height : px;
        target = {percentOf(width, px), percentOf(height, py)};
        grows = px > 100 || py > 100;
        shrinks = px < 100 || py < 100;
    } else {
        const int64_t w = g.width ? static_cast<int64_t>(*g.width) : 0;
        const int64_t h = g.height ? static_cast<int64_t>(*g.height) : 0;
        // The side whose ratio is the smaller decides: w / width <= h / height.
        if (g.width && (!g.height || w * height <= h * width)) {
            // Ties go to the width. For a 1000x500 picture and "640x480", 640 x 500 = 320000 <=
            // 480 x 1000, so the width decides: 640 x proportional(500, 640, 1000) gives 640x320.
            target = {w, proportional(height, w, width)};
            grows = w > width;
            shrinks = w < width;
        } else {
            target = {proportional(width, h, height), h};
            grows = h > height;
            shrinks = h < height;
        }
    }
    // Growth and shrinkage are judged only by the deciding side or by the percentages: a 300x200
    // picture with "640x480>" would grow, so it keeps 300x200.
    if ((g.onlyShrink && !shrinks) || (g.onlyEnlarge && !grows)) return same;
    return target;
}

double exactFactor(int32_t length, int32_t target) {
    const double size = static_cast<double>(length);
    const auto reaches = [&](double factor) { return std::trunc(size * factor) >= target; };
    // Starts at the ideal ratio and moves up until trunc(length x factor) reaches target. It then
    // steps down one representable double at a time while the next lower one still reaches, ending
    // at the smallest such factor. Both lengths are taken to be at least 1, so the start is
    // positive and nextafter toward 2 x factor moves upward.
    double factor = static_cast<double>(target) / size;
    while (!reaches(factor)) factor = std::nextafter(factor, 2.0 * factor);
    while (reaches(std::nextafter(factor, 0.0))) factor = std::nextafter(factor, 0.0);
    return factor;
}

bool clipRegion(int64_t width, int64_t height, Region& region) {
    // Intersects the region with the picture: 160x120-20+10 on a 100x100 picture becomes
    // 100x90+0+10. 5x5+90+0 on 40x30 has right 40 <= left 90, so it gives false and leaves region
    // unchanged.
    const int64_t left = std::max<int64_t>(region.x, 0);
    const int64_t top = std::max<int64_t>(region.y, 0);
    const int64_t right = std::min(region.x + region.width, width);
    const int64_t bottom = std::min(region.y + region.height, height);
    if (right <= left || bottom <= top) return false;
    region = Region{left, top, right - left, bottom - top};
    return true;
}

Region cropRegion(const Arguments& arguments) {
    const std::vector<Value>& values = arguments.values;
    // Held to 32 bits, as every region the command line takes is, so that clipping cannot
    // overflow.
    if (arguments.alternative) {
        // The alternative form holds X, Y, W and H in that order.
        return {values[0].as<int32_t>(), values[1].as<int32_t>(), values[2].as<int32_t>(),
                values[3].as<int32_t>()};
    }
    // parseRegion always sets both sides of the WxH+X+Y form; missing offsets count as 0.
    const Geometry& g = values[0].geometry;
    return {g.x.value_or(0), g.y.value_or(0), static_cast<int64_t>(*g.width),
            static_cast<int64_t>(*g.height)};
}

std::string describeRegion(const Region& region) {
    std::string text = std::to_string(region.width);
    text += 'x';
    text += std::to_string(region.height);
    for (const int64_t offset : {region.x, region.y}) {
        // to_string already writes '-' for a negative offset, so only the others need a '+': x -3,
        // y 4 and 10x5 give "10x5-3+4".
        if (offset >= 0) text += '+';
        text += std::to_string(offset);
    }
    return text;
}

}  // namespace tesselane::ops
