#include "tools/stream.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tesselane/ops/region.h"
#include "tools/platform.h"
#include "tools/run.h"

namespace tesselane::tool {
namespace {

using Clock = std::chrono::steady_clock;
using ops::Rect;
using ops::RegionPlan;
using ops::StepContext;
using ops::Tiling;

constexpr int64_t kPixelBytes = 4;
// Rows of the widest picture a codec is counted to keep besides the strip it is given (a
// JPEG's rows of blocks, a PNG's previous row, a BMP's block of packed rows).
constexpr int64_t kCodecRows = 16;
// Beyond this a number of bytes is past any cap: sums saturate there.
constexpr int64_t kHuge = int64_t{1} << 62;

int64_t add(int64_t a, int64_t b) { return a >= kHuge - b ? kHuge : a + b; }
int64_t times(int64_t a, int64_t n) { return a >= kHuge / n ? kHuge : a * n; }

int64_t bytesOf(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    if (width > kHuge / kPixelBytes / height) return kHuge;
    return width * height * kPixelBytes;
}

bool refuse(Failure* failure, const std::string& reason) {
    fail(failure, Failure::Kind::Refused, reason.c_str());
    return false;
}

// Which way a picture goes by strips: rows top to bottom, or columns of the whole height left
// to right (a BMP read and written by seeking, for blur and sharpen).
enum class Axis { Rows, Columns };

// The lines of size strips are made of: rows (its height) or columns (its width).
int64_t lengthOf(const Size& size, Axis axis) {
    return axis == Axis::Rows ? size.height : size.width;
}
// The pixels in one of those lines.
int64_t acrossOf(const Size& size, Axis axis) {
    return axis == Axis::Rows ? size.width : size.height;
}
// Lines at .. at + count - 1 of a picture of that size.
Rect bandOf(const Size& size, Axis axis, int64_t at, int64_t count) {
    return axis == Axis::Rows ? Rect{0, at, size.width, count} : Rect{at, 0, count, size.height};
}
int64_t startOf(const Rect& rect, Axis axis) { return axis == Axis::Rows ? rect.y : rect.x; }
int64_t extentOf(const Rect& rect, Axis axis) {
    return axis == Axis::Rows ? rect.height : rect.width;
}

// Room for count lines of across pixels; null, filling *failure, when memory is short.
std::unique_ptr<Image> bandImage(int64_t across, int64_t count, Axis axis, Failure* failure) {
    const int64_t width = axis == Axis::Rows ? across : count;
    const int64_t height = axis == Axis::Rows ? count : across;
    return Image::tryCreate(static_cast<int32_t>(width), static_cast<int32_t>(height),
                            Image::Unfilled{}, failure);
}

// Copies count lines of a strip (from line from on) into another strip of the same lines'
// length (at line to on); each strip's pixels lie as an Image's.
void copyLines(const Pixel* from, int64_t fromCount, int64_t fromAt, Pixel* to, int64_t toCount,
               int64_t toAt, int64_t count, int64_t across, Axis axis) {
    if (count <= 0) return;
    if (axis == Axis::Rows) {
        std::memcpy(to + toAt * across, from + fromAt * across,
                    static_cast<size_t>(bytesOf(across, count)));
        return;
    }
    for (int64_t row = 0; row < across; ++row) {
        std::memcpy(to + row * toCount + toAt, from + row * fromCount + fromAt,
                    static_cast<size_t>(count) * sizeof(Pixel));
    }
}

// A picture handed on a strip of whole lines at a time.
class Rows {
  public:
    virtual ~Rows() = default;

    // Lines at .. at + count - 1 into out, as an Image of those lines holds them. Unless
    // anyOrder, at is the line after the last one given.
    virtual bool get(int64_t at, int64_t count, Pixel* out, Failure* failure) = 0;
    // The whole picture, when it is held.
    virtual const Image* whole() const { return nullptr; }
    // The bytes this holds while it makes lines at .. at + count - 1, beside what it hands on;
    // upAt and upCount get the lines it asks of the rows before it (upCount 0: none).
    virtual int64_t holds(int64_t at, int64_t count, int64_t& upAt, int64_t& upCount) const = 0;
    // What this asks its lines of, if anything.
    virtual Rows* before() const { return nullptr; }

    Size size;
    Axis axis = Axis::Rows;
    bool anyOrder = false;
};

// A picture held whole.
class HeldRows : public Rows {
  public:
    HeldRows(std::unique_ptr<Image> picture, Axis along) : picture_(std::move(picture)) {
        size = Size{picture_->width, picture_->height};
        axis = along;
        anyOrder = true;
    }

    bool get(int64_t at, int64_t count, Pixel* out, Failure*) override {
        const int64_t length = lengthOf(size, axis);
        copyLines(picture_->pixels.get(), length, at, out, count, 0, count, acrossOf(size, axis),
                  axis);
        return true;
    }
    const Image* whole() const override { return picture_.get(); }
    int64_t holds(int64_t, int64_t, int64_t&, int64_t& upCount) const override {
        upCount = 0;
        return 0;
    }
    std::unique_ptr<Image> take() { return std::move(picture_); }

  private:
    std::unique_ptr<Image> picture_;
};

// A file read by rows, or by columns when it is read by seeking.
class ReaderRows : public Rows {
  public:
    ReaderRows(RowReader& reader, Axis along) : reader_(reader) {
        size = Size{reader.size().width, reader.size().height};
        axis = along;
        anyOrder = reader.seekable();
    }

    bool get(int64_t at, int64_t count, Pixel* out, Failure* failure) override {
        return axis == Axis::Rows ? reader_.read(at, count, out, failure)
                                  : reader_.readColumns(0, size.height, at, count, out, failure);
    }
    int64_t holds(int64_t, int64_t count, int64_t&, int64_t& upCount) const override {
        upCount = 0;
        // By columns a reader reads each row's piece of the strip.
        return axis == Axis::Rows ? bytesOf(size.width, kCodecRows) : bytesOf(size.height, count);
    }

  private:
    RowReader& reader_;
};

// The lines of the picture before a step that the step's strips read, kept from one strip to
// the next so that only lines not yet held are asked for.
class Window {
  public:
    explicit Window(Rows& source) : source_(source) {}

    // A picture of source lines top .. bottom - 1 (every pixel of each), or the whole picture
    // when it is held; rect gets the rectangle it holds. Null, filling *failure, when the
    // lines cannot be had.
    const Image* get(int64_t top, int64_t bottom, Rect& rect, Failure* failure) {
        const Size whole = source_.size;
        const Axis axis = source_.axis;
        if (const Image* held = source_.whole()) {
            rect = Rect{0, 0, whole.width, whole.height};
            return held;
        }
        top = std::max<int64_t>(top, 0);
        bottom = std::min(std::max(bottom, top + 1), lengthOf(whole, axis));
        if (!image_ || top < top_ || bottom > bottom_) {
            std::unique_ptr<Image> next =
                bandImage(acrossOf(whole, axis), bottom - top, axis, failure);
            if (!next || !fill(*next, top, bottom, failure)) return nullptr;
            image_ = std::move(next);
            top_ = top;
            bottom_ = bottom;
        }
        rect = bandOf(whole, axis, top_, bottom_ - top_);
        return image_.get();
    }

  private:
    // Lines top .. bottom - 1 into next: those held already copied, the others asked for.
    bool fill(Image& next, int64_t top, int64_t bottom, Failure* failure) {
        const Axis axis = source_.axis;
        const int64_t across = acrossOf(source_.size, axis);
        const int64_t count = bottom - top;
        const int64_t keptTop = image_ ? std::max(top, top_) : bottom;
        const int64_t keptBottom = image_ ? std::min(bottom, bottom_) : bottom;
        const bool kept = keptTop < keptBottom;
        if (kept) {
            copyLines(image_->pixels.get(), bottom_ - top_, keptTop - top_, next.pixels.get(),
                      count, keptTop - top, keptBottom - keptTop, across, axis);
        }
        image_.reset();
        return fetch(top, kept ? keptTop : bottom, next, top, failure) &&
               fetch(kept ? keptBottom : bottom, bottom, next, top, failure);
    }

    // Source lines from .. to - 1 into next, whose first line is line top; a source that goes
    // in order has the lines before from read and passed over first.
    bool fetch(int64_t from, int64_t to, Image& next, int64_t top, Failure* failure) {
        if (from >= to) return true;
        const Axis axis = source_.axis;
        const int64_t across = acrossOf(source_.size, axis);
        if (!source_.anyOrder) {
            if (from < next_) return refuse(failure, "lines asked out of order");
            if (from > next_) {
                const int64_t chunk = std::min(std::max<int64_t>(1, to - from), from - next_);
                const std::unique_ptr<Image> skipped = bandImage(across, chunk, axis, failure);
                if (!skipped) return false;
                while (next_ < from) {
                    const int64_t count = std::min(chunk, from - next_);
                    if (!source_.get(next_, count, skipped->pixels.get(), failure)) return false;
                    next_ += count;
                }
            }
        }
        const int64_t count = to - from;
        const int64_t nextCount = axis == Axis::Rows ? next.height : next.width;
        if (axis == Axis::Rows) {
            if (!source_.get(from, count, next.pixels.get() + (from - top) * across, failure)) {
                return false;
            }
        } else {
            const std::unique_ptr<Image> lines = bandImage(across, count, axis, failure);
            if (!lines || !source_.get(from, count, lines->pixels.get(), failure)) return false;
            copyLines(lines->pixels.get(), count, 0, next.pixels.get(), nextCount, from - top,
                      count, across, axis);
        }
        next_ = to;
        return true;
    }

    Rows& source_;
    std::unique_ptr<Image> image_;
    int64_t top_ = 0;
    int64_t bottom_ = 0;
    int64_t next_ = 0;  // the line a source in order gives next
};

// Whether the windows of strips taken in order move on (never back), so that a source that
// goes in order can give them.
template <typename WindowOf>
bool windowsMoveOn(const Size& made, Axis axis, const WindowOf& windowOf) {
    const int64_t length = lengthOf(made, axis);
    const int64_t strip = std::max<int64_t>(1, length / 64);
    int64_t top = 0;
    int64_t bottom = 0;
    for (int64_t at = 0; at < length; at += strip) {
        const Rect need = windowOf(bandOf(made, axis, at, std::min(strip, length - at)));
        if (startOf(need, axis) < top || startOf(need, axis) + extentOf(need, axis) < bottom) {
            return false;
        }
        top = startOf(need, axis);
        bottom = top + extentOf(need, axis);
    }
    return true;
}

// A run of steps that go by region.
class RegionRows : public Rows {
  public:
    RegionRows(Rows& source, RegionPlan plan, std::vector<RegionPlan> single, Threads threads)
        : source_(source),
          plan_(std::move(plan)),
          single_(std::move(single)),
          threads_(threads),
          window_(source) {
        const Size made = plan_.resultSize();
        size = Size{made.width, made.height};
        axis = source.axis;
        anyOrder = source.anyOrder;
    }

    bool get(int64_t at, int64_t count, Pixel* out, Failure* failure) override {
        const Rect want = bandOf(size, axis, at, count);
        const Rect need = plan_.sourceWindow(want);
        Rect rect;
        const Image* window = window_.get(
            startOf(need, axis), startOf(need, axis) + extentOf(need, axis), rect, failure);
        if (window == nullptr) return false;
        const std::unique_ptr<Image> strip = plan_.compute(*window, rect, want, threads_, failure);
        if (!strip) return false;
        std::memcpy(out, strip->pixels.get(),
                    static_cast<size_t>(bytesOf(acrossOf(size, axis), count)));
        return true;
    }

    int64_t holds(int64_t at, int64_t count, int64_t& upAt, int64_t& upCount) const override {
        Rect want = bandOf(size, axis, at, count);
        const Rect need = plan_.sourceWindow(want);
        upAt = startOf(need, axis);
        upCount = extentOf(need, axis);
        // The window, the one before it while the new one is filled, the strip made, and what
        // each step but the last makes on the way.
        int64_t bytes = add(times(bytesOf(acrossOf(source_.size, axis), upCount), 2),
                            bytesOf(acrossOf(size, axis), count));
        for (size_t k = single_.size(); k-- > 1;) {
            want = single_[k].sourceWindow(want);
            bytes = add(bytes, bytesOf(want.width, want.height));
        }
        return bytes;
    }
    Rows* before() const override { return &source_; }

  private:
    Rows& source_;
    RegionPlan plan_;
    std::vector<RegionPlan> single_;  // each step alone, for the pictures made on the way
    Threads threads_;
    Window window_;
};

// A step that goes by strips in order, each with what the strip before left: rows for dither
// diffusion, columns for blur and sharpen, whose window's lines before the strip hold the
// result's pixels.
class InOrderRows : public Rows {
  public:
    InOrderRows(Rows& source, const Step& step, const StepContext& context, const Random* random,
                const Size& made)
        : source_(source), step_(step), context_(context), window_(source) {
        if (random != nullptr) {
            random_ = *random;
            context_.random = &random_;
        }
        context_.notes.clear();
        size = made;
        axis = source.axis;
    }

    bool get(int64_t at, int64_t count, Pixel* out, Failure* failure) override {
        const Rect want = bandOf(size, axis, at, count);
        const Rect need = ops::sourceWindow(step_, context_.sampleMode, source_.size, want);
        const int64_t needAt = startOf(need, axis);
        const int64_t needEnd = needAt + extentOf(need, axis);
        // Lines before the strip come from the strip before's result (columns in order).
        const int64_t made = axis == Axis::Columns ? std::min(at, needEnd) - needAt : 0;
        Rect rect;
        const Image* window = window_.get(needAt + made, needEnd, rect, failure);
        if (window == nullptr) return false;
        std::unique_ptr<Image> joined;
        if (made > 0) {
            const int64_t across = acrossOf(source_.size, axis);
            const int64_t lines = needEnd - needAt;
            joined = bandImage(across, lines, axis, failure);
            if (!joined) return false;
            copyLines(last_->pixels.get(), lastCount_, lastCount_ - made, joined->pixels.get(),
                      lines, 0, made, across, axis);
            const int64_t windowCount = extentOf(rect, axis);
            copyLines(window->pixels.get(), windowCount, needAt + made - startOf(rect, axis),
                      joined->pixels.get(), lines, made, lines - made, across, axis);
            rect = bandOf(source_.size, axis, needAt, lines);
            window = joined.get();
        }
        std::unique_ptr<Image> strip =
            ops::computeRegion(step_, context_, source_.size, *window, rect, want, carry_, failure);
        if (!strip) return false;
        std::memcpy(out, strip->pixels.get(),
                    static_cast<size_t>(bytesOf(acrossOf(size, axis), count)));
        if (axis == Axis::Columns) {
            last_ = std::move(strip);
            lastCount_ = count;
        }
        return true;
    }

    int64_t holds(int64_t at, int64_t count, int64_t& upAt, int64_t& upCount) const override {
        const Rect need = ops::sourceWindow(step_, context_.sampleMode, source_.size,
                                            bandOf(size, axis, at, count));
        upAt = startOf(need, axis);
        upCount = extentOf(need, axis);
        // The window (twice while the next is filled, and once joined to the last result's
        // lines by columns), the strip made and the one before it.
        return add(times(bytesOf(acrossOf(source_.size, axis), upCount), 3),
                   times(bytesOf(acrossOf(size, axis), count), 2));
    }
    Rows* before() const override { return &source_; }

  private:
    Rows& source_;
    const Step& step_;
    StepContext context_;
    Random random_;
    Window window_;
    std::unique_ptr<ops::Carry> carry_;
    std::unique_ptr<Image> last_;  // the strip made before, by columns
    int64_t lastCount_ = 0;
};

// The bytes the rows ending at last hold for strips of count lines: the most of a few strips
// along the picture.
int64_t workingSet(const Rows& last, int64_t count) {
    int64_t most = 0;
    const int64_t length = lengthOf(last.size, last.axis);
    for (const int64_t start : {int64_t{0}, length / 3, length * 2 / 3, length - count}) {
        int64_t at = std::max<int64_t>(0, start);
        int64_t lines = std::min(count, length - at);
        int64_t bytes = 0;
        for (const Rows* stage = &last; stage != nullptr && lines > 0; stage = stage->before()) {
            int64_t upAt = 0;
            int64_t upCount = 0;
            bytes = add(bytes, stage->holds(at, lines, upAt, upCount));
            at = upAt;
            lines = upCount;
        }
        most = std::max(most, bytes);
    }
    return most;
}

// What a strip of the result goes to: the file, or a picture gathered whole.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool put(const Pixel* lines, int64_t at, int64_t count, Failure* failure) = 0;
};

class WriterSink : public Sink {
  public:
    WriterSink(RowWriter& writer, Axis axis, int64_t height)
        : writer_(writer), axis_(axis), height_(height) {}
    bool put(const Pixel* lines, int64_t at, int64_t count, Failure* failure) override {
        failed = axis_ == Axis::Rows ? !writer_.write(lines, count, failure)
                                     : !writer_.writeAt(0, height_, at, count, lines, failure);
        return !failed;
    }

    bool failed = false;  // the file could not be written

  private:
    RowWriter& writer_;
    Axis axis_;
    int64_t height_;
};

class GatherSink : public Sink {
  public:
    explicit GatherSink(Image& picture) : picture_(picture) {}
    bool put(const Pixel* rows, int64_t at, int64_t count, Failure*) override {
        std::memcpy(picture_.pixels.get() + at * picture_.width, rows,
                    static_cast<size_t>(bytesOf(picture_.width, count)));
        return true;
    }

  private:
    Image& picture_;
};

// The words of steps first .. last - 1, for messages: "brightness 1.2, patchwork".
std::string stepsText(const Chain& chain, size_t first, size_t last) {
    std::string text;
    for (size_t i = first; i < last; ++i) {
        if (!text.empty()) text += ", ";
        text += chain.steps[i].text;
    }
    return text;
}

class Streamer {
  public:
    Streamer(const Plan& plan, StepContext& context, int64_t cap, std::string capText,
             const StreamHooks& hooks)
        : plan_(plan),
          chain_(plan.chain),
          context_(context),
          cap_(cap),
          capText_(std::move(capText)),
          hooks_(hooks) {}

    int run(StreamInput input, const std::string& inputName, const OutputSpec& spec, Size* written);

  private:
    // Why a picture held whole does not fit: "rotate 30: needs 1.2 GiB for the whole picture,
    // more than --memory 512 MiB allows".
    std::string tooLarge(const std::string& what, int64_t need) const {
        return what + ": needs " + bytesText(need) + " for the whole picture, more than " +
               capText_ + " allows";
    }
    // Why the narrowest strips do not fit: "brightness 1.2: strips of 4 rows need 60 KiB, more
    // than --memory 40 KiB allows".
    std::string stripsTooLarge(const std::string& what, int64_t lines, int64_t need) const {
        return what + ": " + stripsText(lines) + " need " + bytesText(need) + ", more than " +
               capText_ + " allows";
    }
    // "strips of 4 rows", "strips of 1 column".
    std::string stripsText(int64_t lines) const {
        return "strips of " + std::to_string(lines) + (axis_ == Axis::Rows ? " row" : " column") +
               (lines == 1 ? "" : "s");
    }

    // The bytes of the picture held whole at the head of the rows, if any.
    int64_t headHeld() const {
        const Image* held = stages_.front()->whole();
        return held == nullptr ? 0 : bytesOf(held->width, held->height);
    }

    // The strip height for rows ending at last that go to a sink holding extra bytes, or 0
    // when not even kMinimumStrip rows fit (need then gets what they need).
    int64_t chooseStrip(const Rows& last, int64_t extra, int64_t& need) const {
        const int64_t height = lengthOf(last.size, last.axis);
        const auto total = [&](int64_t count) {
            return add(add(extra, headHeld()), add(workingSet(last, count),
                                                   bytesOf(acrossOf(last.size, last.axis), count)));
        };
        int64_t low = std::min(kMinimumStrip, height);
        need = total(low);
        if (need > cap_) return 0;
        const int64_t within =
            std::min(cap_, std::max(add(last.axis == Axis::Rows ? kPreferredWorkingSet
                                                                : kPreferredColumnWorkingSet,
                                        extra + headHeld()),
                                    need));
        int64_t high = height;
        while (low < high) {
            const int64_t middle = low + (high - low + 1) / 2;
            if (total(middle) <= within) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        return low;
    }

    // Sends every row of last to sink in strips of strip rows.
    bool pour(Rows& last, int64_t strip, Sink& sink, Failure* failure) {
        const int64_t length = lengthOf(last.size, last.axis);
        const std::unique_ptr<Image> buffer =
            bandImage(acrossOf(last.size, last.axis), strip, last.axis, failure);
        if (!buffer) return false;
        Pixel* lines = buffer->pixels.get();
        for (int64_t at = 0; at < length; at += strip) {
            const int64_t count = std::min(strip, length - at);
            if (!last.get(at, count, lines, failure) || !sink.put(lines, at, count, failure)) {
                return false;
            }
        }
        return true;
    }

    // Adds the steps first .. last - 1 (a run that goes by region) to the rows.
    bool addRegion(size_t first, size_t last, Failure* failure) {
        RegionPlan plan;
        if (!RegionPlan::make(chain_, first, last, head().size, context_.sampleMode,
                              context_.random, plan, failure)) {
            return false;
        }
        if (!head().anyOrder && !windowsMoveOn(plan.resultSize(), axis_, [&](const Rect& want) {
                return plan.sourceWindow(want);
            })) {
            // Strips from the bottom up (flip) from a source read top to bottom: the picture
            // before the steps is held whole.
            if (axis_ == Axis::Columns) return abandonColumns();
            next_ = first;
            if (!gather(stepsText(chain_, first, last), chain_.steps[first].operation->name,
                        failure)) {
                return false;
            }
        }
        Size size = head().size;
        std::vector<RegionPlan> single(last - first);
        for (size_t k = first; k < last; ++k) {
            if (!RegionPlan::make(chain_, k, k + 1, size, context_.sampleMode, context_.random,
                                  single[k - first], failure)) {
                return false;
            }
            ops::finishStep(chain_.steps[k], context_, size);
            takeNotes();
            carryAlpha(chain_.steps[k]);
            size = single[k - first].resultSize();
        }
        stages_.push_back(std::make_unique<RegionRows>(head(), std::move(plan), std::move(single),
                                                       context_.threads));
        next_ = last;
        return true;
    }

    // Adds the step at index (a step that goes by rows in order) to the rows.
    bool addInOrder(size_t index, Failure* failure) {
        const Step& step = chain_.steps[index];
        Chain one;
        one.steps = {step};
        one.limitPixels = chain_.limitPixels;
        Size made;
        if (!ops::plannedSize(one, head().size, made, failure)) {
            failure->reason = step.text + ": " + failure->reason;
            return false;
        }
        stages_.push_back(
            std::make_unique<InOrderRows>(head(), step, context_, context_.random, made));
        ops::finishStep(step, context_, stages_[stages_.size() - 2]->size);
        takeNotes();
        carryAlpha(step);
        next_ = index + 1;
        return true;
    }

    // Gathers the rows into a picture held whole, for what follows to start from; what needs
    // it is named in a failure ("rotate 30"), and its operation (name) when memory is short.
    bool gather(const std::string& what, const std::string& name, Failure* failure) {
        Rows& last = head();
        if (last.whole() != nullptr && stages_.size() == 1) return true;
        int64_t need = 0;
        const int64_t picture = bytesOf(last.size.width, last.size.height);
        const int64_t strip = chooseStrip(last, picture, need);
        if (strip == 0) {
            const int64_t held = add(picture, headHeld());
            if (held > cap_ || stages_.size() == 1) return refuse(failure, tooLarge(what, held));
            return refuse(failure,
                          stripsTooLarge(stepsText(chain_, streamedFrom_, next_) +
                                             " (beside the whole picture " + what + " takes)",
                                         std::min(kMinimumStrip, last.size.height), need));
        }
        std::unique_ptr<Image> whole =
            bandImage(last.size.width, last.size.height, Axis::Rows, failure);
        if (!whole) {
            failure->reason = name + ": " + failure->reason;
            return false;
        }
        GatherSink sink(*whole);
        if (!runRows(last, strip, sink, failure)) {
            if (failure->kind == Failure::Kind::OutOfMemory) {
                failure->reason = name + ": " + failure->reason;
            }
            return false;
        }
        whole->bitmap = bitmap_;
        whole->bitmap.width = whole->width;
        whole->bitmap.height = whole->height;
        whole->metadata = metadata_;
        stages_.clear();
        stages_.push_back(std::make_unique<HeldRows>(std::move(whole), Axis::Rows));
        return true;
    }

    // Streams the steps added since the head was held or read, into sink.
    bool runRows(Rows& last, int64_t strip, Sink& sink, Failure* failure) {
        const std::string words = stepsText(chain_, streamedFrom_, next_);
        if (!words.empty() && hooks_.started) hooks_.started(words);
        const auto start = Clock::now();
        if (!pour(last, strip, sink, failure)) return false;
        if (!words.empty()) {
            if (hooks_.streamed) {
                hooks_.streamed(words, last.size, stripsText(strip),
                                std::chrono::duration<double>(Clock::now() - start).count());
            }
            if (hooks_.note) {
                for (const std::string& note : notes_) hooks_.note(note);
            }
        }
        notes_.clear();
        streamedFrom_ = next_;
        return true;
    }

    // Applies steps first .. last - 1, which need the whole picture, to the rows gathered.
    bool applyWhole(size_t first, size_t last, Failure* failure) {
        // Each step holds its source and, when it makes a new picture, its result.
        Size size = head().size;
        for (size_t k = first; k < last; ++k) {
            const Step& step = chain_.steps[k];
            Chain one;
            one.steps = {step};
            one.limitPixels = chain_.limitPixels;
            Size made = size;
            if (!ops::plannedSize(one, size, made, nullptr)) break;
            int64_t need = bytesOf(size.width, size.height);
            if (step.operation->makes == ops::Makes::NewPicture) {
                need = add(need, bytesOf(made.width, made.height));
            }
            if (need > cap_) return refuse(failure, tooLarge(step.text, need));
            size = made;
        }
        next_ = first;
        if (!gather(chain_.steps[first].text, chain_.steps[first].operation->name, failure)) {
            return false;
        }
        if (hooks_.started) hooks_.started(chain_.steps[first].text);
        std::unique_ptr<Image> picture = static_cast<HeldRows&>(head()).take();
        stages_.clear();
        Chain whole;
        whole.steps.assign(chain_.steps.begin() + static_cast<std::ptrdiff_t>(first),
                           chain_.steps.begin() + static_cast<std::ptrdiff_t>(last));
        whole.limitPixels = chain_.limitPixels;
        size_t done = first;
        const auto stepDone = [&](const Step& step, double seconds) {
            if (hooks_.stepDone) {
                hooks_.stepDone(step, Size{picture->width, picture->height}, seconds);
            }
            if (++done < last && hooks_.started) hooks_.started(chain_.steps[done].text);
        };
        if (!ops::applySteps(whole, picture, context_, failure, stepDone)) return false;
        bitmap_ = picture->bitmap;
        metadata_ = picture->metadata;
        stages_.push_back(std::make_unique<HeldRows>(std::move(picture), Axis::Rows));
        streamedFrom_ = next_ = last;
        return true;
    }

    Rows& head() { return *stages_.back(); }

    void takeNotes() {
        for (std::string& note : context_.notes) notes_.push_back(std::move(note));
        context_.notes.clear();
    }

    // What the step leaves of the picture's alpha, as carryFileValues says.
    void carryAlpha(const Step& step) {
        const bool alpha = bitmap_.bitDepth == 32 && (step.operation->keepsAlpha == nullptr ||
                                                      step.operation->keepsAlpha(step.arguments));
        bitmap_.bitDepth = alpha ? 32 : 24;
    }

    bool write(const std::string& inputName, const OutputSpec& spec, Size* written);
    void startReading(Axis axis);
    int go(const std::string& inputName, const OutputSpec& spec, Size* written);

    // Gives up going by columns, before anything is read or written.
    bool abandonColumns() {
        abandoned_ = true;
        return false;
    }

    const Plan& plan_;
    const Chain& chain_;
    StepContext& context_;
    int64_t cap_;
    std::string capText_;
    const StreamHooks& hooks_;
    // The rows as far as they go: the source first (held or read), then each stage on the one
    // before it.
    std::vector<std::unique_ptr<Rows>> stages_;
    std::unique_ptr<RowReader> reader_;
    FileHeader bitmap_;  // what the picture at the head carries beside its pixels
    Metadata metadata_;
    std::vector<std::string> notes_;
    size_t streamedFrom_ = 0;  // the first step not yet streamed
    size_t next_ = 0;          // the step after the last one added
    Axis axis_ = Axis::Rows;
    bool abandoned_ = false;  // going by columns was given up
};

int Streamer::run(StreamInput input, const std::string& inputName, const OutputSpec& spec,
                  Size* written) {
    if (input.picture) {
        bitmap_ = input.picture->bitmap;
        metadata_ = input.picture->metadata;
        stages_.push_back(std::make_unique<HeldRows>(std::move(input.picture), Axis::Rows));
        return go(inputName, spec, written);
    }
    reader_ = std::move(input.reader);
    // A BMP read and written by seeking goes by columns when a step rewrites the picture column
    // by column (blur, sharpen) and every other step goes by region; else by rows.
    const bool columnStep =
        std::any_of(chain_.steps.begin(), chain_.steps.end(), [&](const Step& step) {
            return ops::tilingOf(step, context_.sampleMode).tiling == Tiling::ColumnsInOrder;
        });
    if (columnStep && reader_->seekable() && spec.format == FileFormat::Bmp) {
        const std::optional<Random> random =
            context_.random == nullptr ? std::nullopt : std::optional<Random>(*context_.random);
        const int32_t mode = context_.sampleMode;
        startReading(Axis::Columns);
        const int code = go(inputName, spec, written);
        if (!abandoned_) return code;
        // Nothing was read or written: the run starts over by rows.
        if (random) *context_.random = *random;
        context_.sampleMode = mode;
        context_.notes.clear();
        notes_.clear();
        streamedFrom_ = next_ = 0;
        abandoned_ = false;
    }
    startReading(Axis::Rows);
    return go(inputName, spec, written);
}

void Streamer::startReading(Axis axis) {
    axis_ = axis;
    stages_.clear();
    bitmap_ = reader_->header();
    metadata_ = reader_->metadata();
    stages_.push_back(std::make_unique<ReaderRows>(*reader_, axis));
}

int Streamer::go(const std::string& inputName, const OutputSpec& spec, Size* written) {
    Failure failure;
    const size_t count = chain_.steps.size();
    size_t i = 0;
    while (i < count) {
        const Tiling tiling = ops::tilingOf(chain_.steps[i], context_.sampleMode).tiling;
        bool added = true;
        if (tiling == Tiling::AnyRegion) {
            // As many steps as go by region, the sample mode as each step before leaves it.
            size_t last = i + 1;
            for (; last < count; ++last) {
                RegionPlan plan;
                if (!RegionPlan::make(chain_, i, last, head().size, context_.sampleMode,
                                      context_.random, plan, nullptr) ||
                    ops::tilingOf(chain_.steps[last], plan.sampleModeAfter()).tiling !=
                        Tiling::AnyRegion) {
                    break;
                }
            }
            added = addRegion(i, last, &failure);
            i = last;
        } else if (tiling == (axis_ == Axis::Rows ? Tiling::RowsInOrder : Tiling::ColumnsInOrder)) {
            added = addInOrder(i, &failure);
            ++i;
        } else if (axis_ == Axis::Columns) {
            added = abandonColumns();
        } else {
            size_t last = i + 1;
            while (last < count) {
                const Tiling next = ops::tilingOf(chain_.steps[last], context_.sampleMode).tiling;
                if (next != Tiling::WholePicture && next != Tiling::ColumnsInOrder) break;
                ++last;
            }
            added = applyWhole(i, last, &failure);
            i = last;
        }
        if (abandoned_) return kExitFailed;
        if (!added) {
            report(inputName, failure.reason);
            return kExitFailed;
        }
    }
    return write(inputName, spec, written) ? kExitOk : kExitFailed;
}

bool Streamer::write(const std::string& inputName, const OutputSpec& spec, Size* written) {
    Failure failure;
    const Size size = head().size;
    *written = size;
    const std::string outputName = describeOutput(spec);
    if (!formatCanHold(spec.format, {size.width, size.height}, &failure)) {
        report(outputName, "cannot write: " + failure.reason);
        return false;
    }
    WriteOptions options;
    options.quality = plan_.quality;
    options.keepAlpha = plan_.alpha == AlphaChoice::Always ||
                        (plan_.alpha == AlphaChoice::AsPicture && bitmap_.bitDepth == 32);
    options.metadata = !plan_.strip;
    options.threads = context_.threads;
    FileHeader bitmap = bitmap_;
    bitmap.width = static_cast<int32_t>(std::min<int64_t>(size.width, INT32_MAX));
    bitmap.height = static_cast<int32_t>(std::min<int64_t>(size.height, INT32_MAX));
    std::unique_ptr<RowWriter> writer =
        RowWriter::create(spec.path.c_str(), spec.format, {size.width, size.height}, bitmap,
                          metadata_, options, &failure);
    if (!writer) {
        if (failure.kind != Failure::Kind::Refused) {
            report(outputName, "cannot write: " + failure.reason);
            return false;
        }
        // A format not written by rows: the picture is gathered and written whole.
        next_ = chain_.steps.size();
        const std::string writing = "writing " + std::string(formatTitle(spec.format));
        if (!gather(writing, writing, &failure)) {
            report(inputName, failure.reason);
            return false;
        }
        std::unique_ptr<Image> picture = static_cast<HeldRows&>(head()).take();
        std::string why;
        if (!savePicture(*picture, spec, options, &why)) {
            report(outputName, "cannot write: " + why);
            return false;
        }
        return true;
    }
    Rows& last = head();
    int64_t need = 0;
    const int64_t strip = chooseStrip(
        last,
        axis_ == Axis::Rows ? bytesOf(size.width, kCodecRows) : bytesOf(size.height, kMinimumStrip),
        need);
    if (strip == 0) {
        const std::string steps = stepsText(chain_, streamedFrom_, chain_.steps.size());
        report(inputName, stripsTooLarge(steps.empty() ? "reading and writing" : steps,
                                         std::min(kMinimumStrip, lengthOf(size, axis_)), need));
        return false;
    }
    next_ = chain_.steps.size();
    if (axis_ == Axis::Columns && !writer->seekable()) {
        writer.reset();
        abandonColumns();
        return false;
    }
    WriterSink sink(*writer, axis_, size.height);
    if (!runRows(last, strip, sink, &failure)) {
        // A failure of the writer names the output; one of the steps or the reader, the input.
        if (sink.failed) {
            report(outputName, "cannot write: " + failure.reason);
        } else {
            report(inputName, failure.reason);
        }
        return false;
    }
    if (!writer->finish(&failure)) {
        report(outputName, "cannot write: " + failure.reason);
        return false;
    }
    return true;
}

}  // namespace

std::string bytesText(int64_t bytes) {
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    while (value >= 1024 && unit + 1 < sizeof units / sizeof *units) {
        value /= 1024;
        ++unit;
    }
    char text[48];
    const double tenths = static_cast<double>(static_cast<int64_t>(value * 10 + 0.5)) / 10;
    if (tenths == static_cast<double>(static_cast<int64_t>(tenths))) {
        std::snprintf(text, sizeof text, "%lld %s", static_cast<long long>(tenths), units[unit]);
    } else {
        std::snprintf(text, sizeof text, "%.1f %s", tenths, units[unit]);
    }
    return text;
}

bool parseMemory(const std::string& text, int64_t& bytes) {
    if (text.empty()) return false;
    std::string digits = text;
    int shift = 0;
    switch (text.back()) {
        case 'k':
        case 'K':
            shift = 10;
            break;
        case 'm':
        case 'M':
            shift = 20;
            break;
        case 'g':
        case 'G':
            shift = 30;
            break;
        default:
            break;
    }
    if (shift != 0) digits.pop_back();
    constexpr int64_t kMost = int64_t{1} << 50;
    int64_t value = 0;
    if (!ops::parseWholeNumber(digits, 1, kMost >> shift, value)) return false;
    bytes = value << shift;
    return true;
}

int64_t memoryCap(const Plan& plan, std::string* describe) {
    if (plan.memory) {
        *describe = "--memory " + bytesText(*plan.memory);
        return *plan.memory;
    }
    const int64_t available = availableMemory();
    const auto jobs = static_cast<int64_t>(plan.outDir ? std::max(1u, plan.jobs) : 1u);
    if (available <= 0) {
        *describe = "the default --memory, 1 GiB (the system does not tell what is available)";
        return int64_t{1} << 30;
    }
    const int64_t cap = std::max<int64_t>(available / 2 / jobs, 1);
    *describe = "the default --memory, " + bytesText(cap) + " (half the memory available" +
                (jobs > 1 ? ", shared between " + std::to_string(jobs) + " jobs)" : ")");
    return cap;
}

bool streams(const std::string& input, const OutputSpec& output) {
    const std::string path = inputPath(input);
    return path != "-" && isRegularFile(path) && !output.path.empty() &&
           savedThroughTemporary(output.path);
}

int streamFile(const Plan& plan, StreamInput input, const std::string& inputName,
               const OutputSpec& spec, ops::StepContext& context, int64_t cap,
               const std::string& capText, const StreamHooks& hooks, Size* written) {
    Streamer streamer(plan, context, cap, capText, hooks);
    return streamer.run(std::move(input), inputName, spec, written);
}

}  // namespace tesselane::tool
