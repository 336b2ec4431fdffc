#include "tools/stream.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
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

int64_t bytesOf(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return 0;
    if (width > kHuge / kPixelBytes / height) return kHuge;
    return width * height * kPixelBytes;
}

bool refuse(Failure* failure, const std::string& reason) {
    fail(failure, Failure::Kind::Refused, reason.c_str());
    return false;
}

// Room for count rows of width pixels; null, filling *failure, when memory is short.
std::unique_ptr<Image> rowsOf(int64_t width, int64_t count, Failure* failure) {
    return Image::tryCreate(static_cast<int32_t>(width), static_cast<int32_t>(count),
                            Image::Unfilled{}, failure);
}

// A picture handed on a strip of whole rows at a time.
class Rows {
  public:
    virtual ~Rows() = default;

    // Rows y .. y + count - 1 into out (size.width pixels each). Unless anyOrder, y is the row
    // after the last one given.
    virtual bool get(int64_t y, int64_t count, Pixel* out, Failure* failure) = 0;
    // The whole picture, when it is held.
    virtual const Image* whole() const { return nullptr; }
    // The bytes this holds while it makes rows y .. y + count - 1, beside what it hands on;
    // upY and upCount get the rows it asks of the rows before it (upCount 0: none).
    virtual int64_t holds(int64_t y, int64_t count, int64_t& upY, int64_t& upCount) const = 0;
    // Whether rows y .. y + count - 1 may be asked of this in turn, for strips of count rows
    // from the top, by what asks them of the rows before it in order.
    virtual Rows* before() const { return nullptr; }

    Size size;
    bool anyOrder = false;
};

// A picture held whole.
class HeldRows : public Rows {
  public:
    explicit HeldRows(std::unique_ptr<Image> picture) : picture_(std::move(picture)) {
        size = Size{picture_->width, picture_->height};
        anyOrder = true;
    }

    bool get(int64_t y, int64_t count, Pixel* out, Failure*) override {
        std::memcpy(out, picture_->pixels.get() + y * size.width,
                    static_cast<size_t>(bytesOf(size.width, count)));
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

// A file read by rows.
class ReaderRows : public Rows {
  public:
    explicit ReaderRows(RowReader& reader) : reader_(reader) {
        size = Size{reader.size().width, reader.size().height};
        anyOrder = reader.seekable();
    }

    bool get(int64_t y, int64_t count, Pixel* out, Failure* failure) override {
        return reader_.read(y, count, out, failure);
    }
    int64_t holds(int64_t, int64_t, int64_t&, int64_t& upCount) const override {
        upCount = 0;
        return bytesOf(size.width, kCodecRows);
    }

  private:
    RowReader& reader_;
};

// The rows of the picture before a step that the step's strips read, kept from one strip to
// the next so that only rows not yet held are asked for.
class Window {
  public:
    explicit Window(Rows& source) : source_(source) {}

    // A picture of source rows top .. bottom - 1 (every column), or the whole picture when it
    // is held; rect gets the rectangle it holds. Null, filling *failure, when the rows cannot
    // be had.
    const Image* get(int64_t top, int64_t bottom, Rect& rect, Failure* failure) {
        const Size whole = source_.size;
        if (const Image* held = source_.whole()) {
            rect = Rect{0, 0, whole.width, whole.height};
            return held;
        }
        top = std::max<int64_t>(top, 0);
        bottom = std::min(std::max(bottom, top + 1), whole.height);
        if (image_ && top >= top_ && bottom <= bottom_) {
            rect = Rect{0, top_, whole.width, bottom_ - top_};
            return image_.get();
        }
        std::unique_ptr<Image> next = rowsOf(whole.width, bottom - top, failure);
        if (!next) return nullptr;
        // Rows top_ .. bottom_ - 1 already held that the new window keeps.
        const int64_t keptTop = image_ ? std::max(top, top_) : bottom;
        const int64_t keptBottom = image_ ? std::min(bottom, bottom_) : bottom;
        if (keptTop < keptBottom) {
            std::memcpy(next->pixels.get() + (keptTop - top) * whole.width,
                        image_->pixels.get() + (keptTop - top_) * whole.width,
                        static_cast<size_t>(bytesOf(whole.width, keptBottom - keptTop)));
        }
        image_.reset();
        Pixel* rows = next->pixels.get();
        const bool kept = keptTop < keptBottom;
        if (!fetch(top, kept ? keptTop : bottom, rows, failure) ||
            !fetch(kept ? keptBottom : bottom, bottom,
                   rows + ((kept ? keptBottom : bottom) - top) * whole.width, failure)) {
            return nullptr;
        }
        image_ = std::move(next);
        top_ = top;
        bottom_ = bottom;
        rect = Rect{0, top_, whole.width, bottom_ - top_};
        return image_.get();
    }

  private:
    // Rows from .. to - 1 of the source into out; a source that goes in order has the rows
    // before from read and passed over first.
    bool fetch(int64_t from, int64_t to, Pixel* out, Failure* failure) {
        if (from >= to) return true;
        if (!source_.anyOrder) {
            if (from < next_) return refuse(failure, "rows asked out of order");
            if (from > next_) {
                const int64_t chunk = std::min(std::max<int64_t>(1, to - from), from - next_);
                const std::unique_ptr<Image> skipped = rowsOf(source_.size.width, chunk, failure);
                if (!skipped) return false;
                while (next_ < from) {
                    const int64_t count = std::min(chunk, from - next_);
                    if (!source_.get(next_, count, skipped->pixels.get(), failure)) return false;
                    next_ += count;
                }
            }
        }
        if (!source_.get(from, to - from, out, failure)) return false;
        next_ = to;
        return true;
    }

    Rows& source_;
    std::unique_ptr<Image> image_;
    int64_t top_ = 0;
    int64_t bottom_ = 0;
    int64_t next_ = 0;  // the row a source in order gives next
};

// Whether the windows of strips taken top to bottom move down (never back up), so that a
// source that goes in order can give them.
template <typename WindowOf>
bool windowsMoveDown(const Size& made, const WindowOf& windowOf) {
    const int64_t strip = std::max<int64_t>(1, made.height / 64);
    int64_t top = 0;
    int64_t bottom = 0;
    for (int64_t y = 0; y < made.height; y += strip) {
        const Rect need = windowOf(Rect{0, y, made.width, std::min(strip, made.height - y)});
        if (need.y < top || need.y + need.height < bottom) return false;
        top = need.y;
        bottom = need.y + need.height;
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
        anyOrder = source.anyOrder;
    }

    bool get(int64_t y, int64_t count, Pixel* out, Failure* failure) override {
        const Rect want{0, y, size.width, count};
        const Rect need = plan_.sourceWindow(want);
        Rect rect;
        const Image* window = window_.get(need.y, need.y + need.height, rect, failure);
        if (window == nullptr) return false;
        const std::unique_ptr<Image> strip = plan_.compute(*window, rect, want, threads_, failure);
        if (!strip) return false;
        std::memcpy(out, strip->pixels.get(), static_cast<size_t>(bytesOf(size.width, count)));
        return true;
    }

    int64_t holds(int64_t y, int64_t count, int64_t& upY, int64_t& upCount) const override {
        Rect want{0, y, size.width, count};
        const Rect need = plan_.sourceWindow(want);
        upY = need.y;
        upCount = need.height;
        // The window, the one before it while the new one is filled, the strip made, and what
        // each step but the last makes on the way.
        int64_t bytes =
            add(bytesOf(source_.size.width, need.height) * 2, bytesOf(size.width, count));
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

// A step that goes by rows in order, each strip with what the strip above left.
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
    }

    bool get(int64_t y, int64_t count, Pixel* out, Failure* failure) override {
        const Rect want{0, y, size.width, count};
        const Rect need = ops::sourceWindow(step_, context_.sampleMode, source_.size, want);
        Rect rect;
        const Image* window = window_.get(need.y, need.y + need.height, rect, failure);
        if (window == nullptr) return false;
        const std::unique_ptr<Image> strip =
            ops::computeRegion(step_, context_, source_.size, *window, rect, want, carry_, failure);
        if (!strip) return false;
        std::memcpy(out, strip->pixels.get(), static_cast<size_t>(bytesOf(size.width, count)));
        return true;
    }

    int64_t holds(int64_t y, int64_t count, int64_t& upY, int64_t& upCount) const override {
        const Rect need = ops::sourceWindow(step_, context_.sampleMode, source_.size,
                                            Rect{0, y, size.width, count});
        upY = need.y;
        upCount = need.height;
        return add(bytesOf(source_.size.width, need.height) * 2, bytesOf(size.width, count));
    }
    Rows* before() const override { return &source_; }

  private:
    Rows& source_;
    const Step& step_;
    StepContext context_;
    Random random_;
    Window window_;
    std::unique_ptr<ops::Carry> carry_;
};

// The bytes the rows ending at last hold for strips of count rows: the most of a few strips
// down the picture.
int64_t workingSet(const Rows& last, int64_t count) {
    int64_t most = 0;
    const int64_t height = last.size.height;
    for (const int64_t at : {int64_t{0}, height / 3, height * 2 / 3, height - count}) {
        int64_t y = std::max<int64_t>(0, at);
        int64_t rows = std::min(count, height - y);
        int64_t bytes = 0;
        for (const Rows* stage = &last; stage != nullptr && rows > 0; stage = stage->before()) {
            int64_t upY = 0;
            int64_t upCount = 0;
            bytes = add(bytes, stage->holds(y, rows, upY, upCount));
            y = upY;
            rows = upCount;
        }
        most = std::max(most, bytes);
    }
    return most;
}

// What a strip of the result goes to: the file, or a picture gathered whole.
class Sink {
  public:
    virtual ~Sink() = default;
    virtual bool put(const Pixel* rows, int64_t count, Failure* failure) = 0;
};

class WriterSink : public Sink {
  public:
    explicit WriterSink(RowWriter& writer) : writer_(writer) {}
    bool put(const Pixel* rows, int64_t count, Failure* failure) override {
        failed = !writer_.write(rows, count, failure);
        return !failed;
    }

    bool failed = false;  // the file could not be written

  private:
    RowWriter& writer_;
};

class GatherSink : public Sink {
  public:
    explicit GatherSink(Image& picture) : picture_(picture) {}
    bool put(const Pixel* rows, int64_t count, Failure*) override {
        std::memcpy(picture_.pixels.get() + done_ * picture_.width, rows,
                    static_cast<size_t>(bytesOf(picture_.width, count)));
        done_ += count;
        return true;
    }

  private:
    Image& picture_;
    int64_t done_ = 0;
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
    std::string stripsTooLarge(const std::string& what, int64_t rows, int64_t need) const {
        return what + ": strips of " + std::to_string(rows) + " row" + (rows == 1 ? "" : "s") +
               " need " + bytesText(need) + ", more than " + capText_ + " allows";
    }

    // The bytes of the picture held whole at the head of the rows, if any.
    int64_t headHeld() const {
        const Image* held = stages_.front()->whole();
        return held == nullptr ? 0 : bytesOf(held->width, held->height);
    }

    // The strip height for rows ending at last that go to a sink holding extra bytes, or 0
    // when not even kMinimumStrip rows fit (need then gets what they need).
    int64_t chooseStrip(const Rows& last, int64_t extra, int64_t& need) const {
        const int64_t height = last.size.height;
        const auto total = [&](int64_t count) {
            return add(add(extra, headHeld()),
                       add(workingSet(last, count), bytesOf(last.size.width, count)));
        };
        int64_t low = std::min(kMinimumStrip, height);
        need = total(low);
        if (need > cap_) return 0;
        const int64_t within =
            std::min(cap_, std::max(add(kPreferredWorkingSet, extra + headHeld()), need));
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
        const std::unique_ptr<Image> buffer = rowsOf(last.size.width, strip, failure);
        if (!buffer) return false;
        Pixel* rows = buffer->pixels.get();
        for (int64_t y = 0; y < last.size.height; y += strip) {
            const int64_t count = std::min(strip, last.size.height - y);
            if (!last.get(y, count, rows, failure) || !sink.put(rows, count, failure)) {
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
        if (!head().anyOrder && !windowsMoveDown(plan.resultSize(), [&](const Rect& want) {
                return plan.sourceWindow(want);
            })) {
            // Strips from the bottom up (flip) from a source read top to bottom: the picture
            // before the steps is held whole.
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
        std::unique_ptr<Image> whole = rowsOf(last.size.width, last.size.height, failure);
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
        stages_.push_back(std::make_unique<HeldRows>(std::move(whole)));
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
                hooks_.streamed(words, last.size, strip,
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
        stages_.push_back(std::make_unique<HeldRows>(std::move(picture)));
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
};

int Streamer::run(StreamInput input, const std::string& inputName, const OutputSpec& spec,
                  Size* written) {
    if (input.picture) {
        bitmap_ = input.picture->bitmap;
        metadata_ = input.picture->metadata;
        stages_.push_back(std::make_unique<HeldRows>(std::move(input.picture)));
    } else {
        reader_ = std::move(input.reader);
        bitmap_ = reader_->header();
        metadata_ = reader_->metadata();
        stages_.push_back(std::make_unique<ReaderRows>(*reader_));
    }
    Failure failure;
    const size_t count = chain_.steps.size();
    size_t i = 0;
    while (i < count) {
        const ops::TilingRule rule = ops::tilingOf(chain_.steps[i], context_.sampleMode);
        bool added = true;
        if (rule.tiling == Tiling::AnyRegion) {
            // As many steps as go by region, the sample mode as each step before leaves it.
            size_t last = i + 1;
            int32_t mode = context_.sampleMode;
            for (; last < count; ++last) {
                RegionPlan plan;
                if (!RegionPlan::make(chain_, i, last, head().size, context_.sampleMode,
                                      context_.random, plan, nullptr)) {
                    break;
                }
                mode = plan.sampleModeAfter();
                if (ops::tilingOf(chain_.steps[last], mode).tiling != Tiling::AnyRegion) break;
            }
            added = addRegion(i, last, &failure);
            i = last;
        } else if (rule.tiling == Tiling::RowsInOrder) {
            added = addInOrder(i, &failure);
            ++i;
        } else {
            size_t last = i + 1;
            while (last < count) {
                const Tiling tiling = ops::tilingOf(chain_.steps[last], context_.sampleMode).tiling;
                if (tiling != Tiling::WholePicture && tiling != Tiling::ColumnsInOrder) break;
                ++last;
            }
            added = applyWhole(i, last, &failure);
            i = last;
        }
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
    const int64_t strip = chooseStrip(last, bytesOf(size.width, kCodecRows), need);
    if (strip == 0) {
        const std::string steps = stepsText(chain_, streamedFrom_, chain_.steps.size());
        report(inputName, stripsTooLarge(steps.empty() ? "reading and writing" : steps,
                                         std::min(kMinimumStrip, size.height), need));
        return false;
    }
    next_ = chain_.steps.size();
    WriterSink sink(*writer);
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
