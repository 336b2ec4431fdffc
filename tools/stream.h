#pragma once

// The tool's run in bounded memory: the picture goes from the file read to the file written a
// strip of rows at a time, through the steps, so that what is held grows with the picture's
// width rather than with its size.
//
// The chain is cut into segments (tesselane/ops/region.h says how each step goes by pieces):
// - a run of steps that go by region is one RegionPlan: each strip of its result is computed
//   from the source rows it needs (its window), kept between strips so that only the new rows
//   are asked for;
// - a step that goes by rows in order (dither diffusion) takes the strips top to bottom with
//   what the strip above left;
// - a step that needs the whole picture (rotate, trim, the warps, the turns, auto-orient, and
//   blur and sharpen, which rewrite the picture column by column) is given its picture whole:
//   the strips are gathered, the step applied as applySteps applies it, and the strips go on
//   from its result, which alone is held.
// From a BMP file to a BMP file (read and written by seeking), a chain of blur or sharpen and
// steps that go by region goes by strips of columns left to right instead, each blur strip
// read with the last two columns of the one before's result; the run falls back to rows,
// before anything is read, when a step's strips would read columns right to left after them.
// The file written is the one the whole-picture run writes, byte for byte.
//
// The working set (--memory) is what the strips, the windows, the pictures held whole and the
// codecs' rows take, at 4 bytes a pixel: the strip height (or width) is the largest that keeps it
// within the cap (and within kPreferredWorkingSet, kPreferredColumnWorkingSet for columns, beyond
// which larger strips gain nothing), at
// least kMinimumStrip rows. A picture held whole that passes the cap fails before the work, naming
// the step and what it needs.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tesselane/codecs/rows.h"
#include "tesselane/ops/chain.h"
#include "tools/command_line.h"
#include "tools/files.h"

namespace tesselane::tool {

// The fewest rows a strip has, unless the picture has fewer.
constexpr int64_t kMinimumStrip = 4;
// The working set beyond which strips grow no taller: enough rows for every thread.
constexpr int64_t kPreferredWorkingSet = int64_t{16} << 20;
// The same for strips of columns, which read and write each row's piece of a strip with a call
// of its own: wider strips make fewer calls.
constexpr int64_t kPreferredColumnWorkingSet = int64_t{64} << 20;

// "512 MiB", "1.2 GiB", "900 bytes": a number of bytes in binary units, to a tenth.
std::string bytesText(int64_t bytes);

// Reads --memory's value: a whole number of bytes, or of KiB, MiB or GiB with the suffix K, M
// or G (either case); false for anything else, 0 or more than 2^50.
bool parseMemory(const std::string& text, int64_t& bytes);

// The working set a file's run may take: --memory when given, else half the memory available
// when the run starts, shared between the files worked on at once (--jobs); 1 GiB when the
// system does not tell. describe gets how it was chosen, for --verbose and the messages.
int64_t memoryCap(const Plan& plan, std::string* describe);

// Whether runFile streams input to output: both name regular files (or output a new one) that
// are written through a temporary; standard input and output, devices and FIFOs go the
// whole-picture way.
bool streams(const std::string& input, const OutputSpec& output);

// What the streamed run tells the caller as it goes.
struct StreamHooks {
    // A group of steps starts streaming ("brightness 1.2, patchwork"), for the progress line.
    std::function<void(const std::string& steps)> started;
    // A step applied to a picture held whole ended, with the size it made and the seconds it
    // took; its notes are in the context until this returns.
    std::function<void(const Step& step, const Size& made, double seconds)> stepDone;
    // A group of streamed steps ended: their words, the size they made, their strips ("strips
    // of 64 rows", "strips of 40 columns"), the seconds they took (the reading and writing they
    // were streamed with included).
    std::function<void(const std::string& steps, const Size& made, const std::string& strips,
                       double seconds)>
        streamed;
    // A note a streamed step left (tesselane/ops/operation.h, StepContext::notes).
    std::function<void(const std::string& note)> note;
};

// Where the picture comes from: a file read by rows, or a picture already read whole and
// prepared (one of the two is set).
struct StreamInput {
    std::unique_ptr<RowReader> reader;
    std::unique_ptr<Image> picture;
};

// Runs plan's chain on input and writes spec by strips, within cap bytes (capText names it in
// messages: "--memory 512 MiB"). context holds the threads and the generator, as applySteps
// takes them. Failures are reported as runFile reports them; returns the exit code. written
// gets the size of the picture written.
int streamFile(const Plan& plan, StreamInput input, const std::string& inputName,
               const OutputSpec& spec, ops::StepContext& context, int64_t cap,
               const std::string& capText, const StreamHooks& hooks, Size* written);

}  // namespace tesselane::tool
