#pragma once

#include <cstddef>
#include <cstdint>

namespace tesselane {

// A random generator of the noise operations' own: the sequence of the GNU C library's rand()
// on every platform, so that a picture made with a seed is the same on Linux, Windows and
// WebAssembly. An additive feedback generator over 31 words, each new word the sum of the words
// 31 and 3 places back, its top 31 bits the result. A seed fills the words by multiplying by
// 16807 modulo 2^31 - 1 (0 counts as 1) and the first 310 results are thrown away: Random(1)
// gives what a process that never seeded rand() gets from it on Linux.
//
// A Random belongs to one thread at a time; the operations that take one draw from it in a
// fixed order. The library's other noise functions, which take none, draw from the C library's
// rand() instead.
//
// Besides next(), results can be had in bulk (fill, bytes), and the generator can jump ahead:
// the words after n more draws are a fixed linear function of the words it holds now (modulo
// 2^32), so jump(n) takes time in log n rather than n, and a Leap made once jumps by its count
// in about a thousand multiplications. The operations split their draws between threads that
// way.
class Random {
  public:
    // A jump by a count of draws fixed when it is made, to be applied to many generators.
    class Leap {
      public:
        explicit Leap(uint64_t count);

      private:
        friend class Random;
        // x^count modulo x^31 - x^28 - 1: the new word i is the sum of coefficients_[j] times
        // the word i + j places on, counting from the oldest word kept.
        uint32_t coefficients_[31] = {};
    };

    explicit Random(uint32_t seed = 1) { reseed(seed); }

    // Starts the sequence of seed over, as srand(seed) does.
    void reseed(uint32_t seed) {
        if (seed == 0) seed = 1;
        // The C library keeps the words as 32-bit signed numbers, the seed among them.
        int32_t word = static_cast<int32_t>(seed);
        words_[0] = static_cast<uint32_t>(word);
        for (int i = 1; i < kWords; ++i) {
            // 16807 * word modulo 2^31 - 1 without overflow (Schrage's method); division
            // truncates, as it does there, for the negative words a seed above 2^31 gives.
            const int32_t hi = word / 127773;
            const int32_t lo = word % 127773;
            word = 16807 * lo - 2836 * hi;
            if (word < 0) word += 2147483647;
            words_[i] = static_cast<uint32_t>(word);
        }
        front_ = kSeparation;
        rear_ = 0;
        for (int i = 0; i < 10 * kWords; ++i) next();
    }

    // The next result, 0..2^31 - 1: what rand() would give next.
    int32_t next() {
        words_[front_] += words_[rear_];
        const auto result = static_cast<int32_t>(words_[front_] >> 1);
        front_ = front_ + 1 == kWords ? 0 : front_ + 1;
        rear_ = rear_ + 1 == kWords ? 0 : rear_ + 1;
        return result;
    }

    // The next count results into out: what count calls of next() give, in order.
    void fill(int32_t* out, size_t count);

    // The low bytes of the next count results into out: next() & 0xFF for count calls.
    void bytes(uint8_t* out, size_t count);

    // Advances the generator by count draws, as count calls of next() do, in time growing
    // with log count.
    void jump(uint64_t count);
    // Advances it by leap's count of draws.
    void jump(const Leap& leap);

  private:
    static constexpr int kWords = 31;
    static constexpr int kSeparation = 3;
    // The words oldest first into history (kWords of them); then the generator's own words
    // from the last kWords of a history that went on by the sum rule, end being one past
    // the last.
    void saveWords(uint32_t* history) const;
    void loadWords(const uint32_t* end);
    // Runs the generator count draws on, giving emit(words, n, done) each stretch of n new
    // words, done being the count of draws before them.
    template <typename Emit>
    void generate(size_t count, Emit emit);
    // The words in a ring: front_ indexes the oldest, rear_ the one made kSeparation draws
    // ago; each draw overwrites the oldest with its sum with the word at rear_.
    uint32_t words_[kWords] = {};
    int front_ = kSeparation;
    int rear_ = 0;
};

}  // namespace tesselane
