#include "tesselane/core/random.h"

#include <algorithm>
#include <cstring>

// The generator's words as a history read oldest first: h[t] = h[t - 3] + h[t - 31]. A run of
// draws copies the ring into a linear history once and extends it, rather than stepping two
// ring indices per draw; the lag of 3 leaves three independent sums per step.

namespace tesselane {
namespace {

constexpr int kLag = 31;
constexpr int kShortLag = 3;

// Draws per stretch of a bulk run (a multiple of 3 just above the 1024 a noise stretch takes):
// the history of one stays on the stack (about 4 KiB).
constexpr size_t kStretch = 1026;

// Below this many draws a jump runs the generator on instead: the polynomial costs about as
// much.
constexpr uint64_t kShortJump = 4096;

// history[kLag + i] for i < count, from the words before.
void extend(uint32_t* history, size_t count) {
    static_assert(kLag - kShortLag == 28 && kShortLag == 3);
    uint32_t a = history[28];
    uint32_t b = history[29];
    uint32_t c = history[30];
    const size_t whole = count - count % 3;
    for (size_t i = 0; i < whole; i += 3) {
        a += history[i];
        b += history[i + 1];
        c += history[i + 2];
        history[kLag + i] = a;
        history[kLag + i + 1] = b;
        history[kLag + i + 2] = c;
    }
    for (size_t i = whole; i < count; ++i) {
        history[kLag + i] = history[kLag - kShortLag + i] + history[i];
    }
}

// Polynomials modulo x^31 - x^28 - 1, coefficients modulo 2^32, lowest degree first.
using Polynomial = uint32_t[kLag];

// product = a * b reduced, product may be a or b.
void multiply(const Polynomial& a, const Polynomial& b, Polynomial& product) {
    uint32_t full[2 * kLag - 1] = {};
    for (int i = 0; i < kLag; ++i) {
        for (int j = 0; j < kLag; ++j) full[i + j] += a[i] * b[j];
    }
    // x^d = x^(d - 3) + x^(d - 31) for d >= 31, from the top down.
    for (int d = 2 * kLag - 2; d >= kLag; --d) {
        full[d - kShortLag] += full[d];
        full[d - kLag] += full[d];
    }
    std::memcpy(product, full, sizeof(Polynomial));
}

// p = p * x reduced.
void multiplyByX(Polynomial& p) {
    const uint32_t top = p[kLag - 1];
    std::memmove(p + 1, p, (kLag - 1) * sizeof(uint32_t));
    p[0] = top;
    p[kLag - kShortLag] += top;
}

}  // namespace

Random::Leap::Leap(uint64_t count) {
    // x^count by squaring, from the highest bit of count down (squaring 1 changes nothing).
    coefficients_[0] = 1;
    int bit = 63;
    while (bit >= 0 && ((count >> bit) & 1) == 0) --bit;
    for (; bit >= 0; --bit) {
        multiply(coefficients_, coefficients_, coefficients_);
        if (((count >> bit) & 1) != 0) multiplyByX(coefficients_);
    }
}

void Random::saveWords(uint32_t* history) const {
    for (int i = 0; i < kWords; ++i) history[i] = words_[(front_ + i) % kWords];
}

void Random::loadWords(const uint32_t* end) {
    std::memcpy(words_, end - kWords, sizeof words_);
    front_ = 0;
    rear_ = kWords - kSeparation;
}

template <typename Emit>
void Random::generate(size_t count, Emit emit) {
    static_assert(kWords == kLag && kSeparation == kShortLag);
    uint32_t history[kLag + kStretch];
    saveWords(history);
    for (size_t done = 0; done < count;) {
        const size_t n = std::min(kStretch, count - done);
        extend(history, n);
        emit(static_cast<const uint32_t*>(history + kLag), n, done);
        std::memmove(history, history + n, kLag * sizeof(uint32_t));
        done += n;
    }
    loadWords(history + kLag);
}

void Random::fill(int32_t* out, size_t count) {
    generate(count, [out](const uint32_t* words, size_t n, size_t done) {
        for (size_t i = 0; i < n; ++i) out[done + i] = static_cast<int32_t>(words[i] >> 1);
    });
}

void Random::bytes(uint8_t* out, size_t count) {
    generate(count, [out](const uint32_t* words, size_t n, size_t done) {
        for (size_t i = 0; i < n; ++i) out[done + i] = static_cast<uint8_t>(words[i] >> 1);
    });
}

void Random::jump(uint64_t count) {
    if (count < kShortJump) {
        generate(static_cast<size_t>(count), [](const uint32_t*, size_t, size_t) {});
    } else {
        jump(Leap(count));
    }
}

void Random::jump(const Leap& leap) {
    // The words after the jump, word i being the sum of the coefficients times the words
    // i..i + 30 of the history from the oldest word on.
    uint32_t history[2 * kLag - 1];
    saveWords(history);
    extend(history, kLag - 1);
    uint32_t words[kLag] = {};
    for (int j = 0; j < kLag; ++j) {
        const uint32_t c = leap.coefficients_[j];
        for (int i = 0; i < kLag; ++i) words[i] += c * history[i + j];
    }
    loadWords(words + kLag);
}

}  // namespace tesselane
