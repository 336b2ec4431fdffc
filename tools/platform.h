#pragma once

// What the tool does differently from one system to another, each system in a source of its
// own that tools/CMakeLists.txt chooses: platform_posix.cpp or platform_windows.cpp.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace tesselane::tool {

// The file name that ends path: what follows its last separator ('/'; on Windows also '\'
// and a drive's ':'), or all of path when it has none.
std::string baseName(const std::string& path);

// Makes folder and its missing parents; false with a reason when it cannot.
// - POSIX: mkdir on each parent in turn, the first failure (other than existing) reported.
// - Windows: _mkdir, which takes the name in the ANSI code page, as the tool's arguments come
//   and as the library opens files; a drive or a share cannot be made, so only the folder's
//   own failure is reported.
bool makeFolder(const std::string& folder, std::string* why);

// How many other names (hard links) the regular file that path leads to has: 0 for one with
// none, a file that does not exist, or a system that does not tell.
unsigned otherHardLinks(const std::string& path);

// Whether a save to path goes through a temporary renamed into place, as far as can be told
// beforehand: path names a regular file or nothing, in a folder where files can be made. A save
// that could stop half-way (its picture still being made) is started early only then, so that
// a failure leaves the earlier file, or none, and never a part of the new one.
bool savedThroughTemporary(const std::string& path);

// Whether path names a regular file (not a device, a FIFO or a folder), which can be read by
// rows.
bool isRegularFile(const std::string& path);

// The bytes of memory the system could give the process now without swapping, or 0 when it
// does not tell.
// - POSIX: MemAvailable in /proc/meminfo on Linux; elsewhere the free pages (sysconf
//   _SC_AVPHYS_PAGES) where the system has them.
// - Windows: GlobalMemoryStatusEx's available physical memory.
int64_t availableMemory();

// Makes the blocks of the strips a streamed run allocates and frees in turn go back to the
// system when freed, so that the memory the process holds stays what the run holds.
// - POSIX with the GNU C library: the threshold above which malloc maps blocks of their own is
//   fixed at 256 KiB (by default it rises to the largest block freed, after which freed strips
//   stay in each thread's heap); elsewhere nothing to do.
// - Windows: nothing to do (large blocks are mapped on their own).
void returnLargeBlocksToTheSystem();

// Makes SIGINT, SIGTERM and SIGHUP remove the temporaries of the saves in progress
// (tesselane::removePendingTemporaries) before they take their usual course, so that stopping
// the tool leaves no hidden file beside an output. Signals ignored when the tool starts stay
// ignored. Windows: nothing to do (its saves keep no list of temporaries).
void removeTemporariesOnSignals();

// Makes a write to a pipe whose reader has gone, or past the process's file size limit
// (ulimit -f), fail with EPIPE or EFBIG, reported as any failed write is, instead of ending the
// process silently by SIGPIPE or SIGXFSZ: the tool's own policy, as ImageMagick's and vips'
// (the library leaves the process's signals alone). Windows: nothing to do.
void failWritesInsteadOfSignals();

// Ends the process after seconds of wall time, however it is blocked (opening a FIFO that has
// no reader, reading a standard input that sends nothing): the temporaries of the saves in
// progress are removed, message goes to standard error as one line, and the exit code is
// kExitFailed. In runEach's parent the running children are stopped first, and each of their
// files is named as stopped by --timeout (what they had said is dropped). False, with the
// reason, when no timer can be set.
// - POSIX: an interval timer (setitimer) whose SIGALRM handler does only what is safe there;
//   the children take SIGALRM from the parent.
// - Windows: a thread that sleeps the time, then ends the process (batch mode runs in it); a
//   save caught in the middle leaves its temporary, which the library does not list there.
bool stopAfter(double seconds, const std::string& message, std::string* why);

// Whether standard error is a terminal.
bool standardErrorIsTerminal();

// Makes stream (standard input or output) carry bytes unchanged: on Windows it leaves text
// mode, which would turn line ends into CR LF and stop at a Ctrl-Z; nothing to do on POSIX.
void setBinaryMode(std::FILE* stream);

// Calls work(i) for each i below names.size() and returns how many did not give kExitOk.
// With progress, a line "[done/total] N failed" is kept on standard error and erased at the
// end.
// - POSIX: up to `jobs` at once, each in a child process of its own, so each sees the process
//   (the random generator among it) as a lone run does. The children's standard errors are
//   read as they write (so none waits on a full pipe) and each is passed on whole when its
//   child ends. A child that cannot start, is ended by a signal, fails without a word
//   or cannot be waited for fails, reported under names[i]. SIGCHLD is set back to its
//   default, so that children are waited for even when the tool was started with it ignored.
// - Windows: one after another in this process; jobs is not used.
size_t runEach(const std::vector<std::string>& names, unsigned jobs, bool progress,
               const std::function<int(size_t)>& work);

}  // namespace tesselane::tool
