/* The floor under a whole run of the tool: reads the input file and writes as many bytes as
 * the output has (a MiB of the input's, over and over) to a new file in the output's
 * folder, syncs it, renames it into place and syncs the folder, as the library's writer does,
 * and nothing else. `hyperfine -N 'limits IN OUT BYTES'` times the floor of a run; with -v it
 * prints the time of each step on standard error.
 * Usage: tesselane_limits [-v] INPUT OUTPUT BYTES */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

static int fail(const char* what, const char* path) {
    fprintf(stderr, "tesselane_limits: %s %s: %s\n", what, path, strerror(errno));
    return 1;
}

int main(int argc, char** argv) {
    int verbose = argc > 1 && strcmp(argv[1], "-v") == 0;
    if (argc != 4 + verbose) {
        fprintf(stderr, "usage: tesselane_limits [-v] INPUT OUTPUT BYTES\n");
        return 2;
    }
    const char* input = argv[1 + verbose];
    const char* output = argv[2 + verbose];
    char* end = NULL;
    const unsigned long long bytes = strtoull(argv[3 + verbose], &end, 10);
    if (*argv[3 + verbose] == '\0' || *end != '\0') {
        fprintf(stderr, "tesselane_limits: BYTES is a whole number\n");
        return 2;
    }

    /* The input is read through one buffer of a piece's size, whose bytes are then written
     * over and over: the floor needs the bytes moved, not held, and no large allocation (whose
     * first touch alone would cost more than the reading). */
    enum { kPiece = 1 << 20 };
    const double start = now();
    int fd = open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open", input);
    unsigned char* data = calloc(kPiece, 1);
    if (data == NULL) return fail("no memory for", input);
    for (;;) {
        const ssize_t n = read(fd, data, kPiece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail("cannot read", input);
        if (n == 0) break;
    }
    close(fd);
    const double read_done = now();

    /* The new file next to the output, as the library names its temporaries. */
    const size_t length = strlen(output);
    char* temporary = malloc(length + 32);
    char* folder = malloc(length + 2);
    if (temporary == NULL || folder == NULL) return fail("no memory for", output);
    strcpy(folder, output);
    char* slash = strrchr(folder, '/');
    if (slash == NULL) {
        strcpy(folder, ".");
    } else if (slash == folder) {
        folder[1] = '\0';
    } else {
        *slash = '\0';
    }
    snprintf(temporary, length + 32, "%s/.tesselane-limits-%ld.tmp", folder, (long)getpid());
    fd = open(temporary, O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return fail("cannot create", temporary);
    for (unsigned long long left = bytes; left > 0;) {
        const size_t step = left < kPiece ? (size_t)left : kPiece;
        for (size_t put = 0; put < step;) {
            const ssize_t n = write(fd, data + put, step - put);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                unlink(temporary);
                return fail("cannot write", temporary);
            }
            put += (size_t)n;
        }
        left -= step;
    }
    const double write_done = now();
    if (fsync(fd) != 0 || close(fd) != 0) {
        unlink(temporary);
        return fail("cannot sync", temporary);
    }
    const double sync_done = now();
    if (rename(temporary, output) != 0) {
        unlink(temporary);
        return fail("cannot rename to", output);
    }
    const int directory = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (directory >= 0) {
        fsync(directory);
        close(directory);
    }
    const double done = now();
    if (verbose) {
        fprintf(stderr,
                "read %.3f s, write %.3f s, sync %.3f s, rename and folder %.3f s, all %.3f s\n",
                read_done - start, write_done - read_done, sync_done - write_done, done - sync_done,
                done - start);
    }
    free(data);
    free(temporary);
    free(folder);
    return 0;
}
