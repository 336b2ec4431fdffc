/* The floor under a whole run of the tool: reads the input file into memory and writes as many
 * bytes as the output has (the input's bytes over and over) to a new file in the output's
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
#include <sys/stat.h>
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

    const double start = now();
    int fd = open(input, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail("cannot open", input);
    struct stat info;
    if (fstat(fd, &info) != 0) return fail("cannot read", input);
    const size_t size = (size_t)info.st_size;
    unsigned char* data = malloc(size > 0 ? size : 1);
    if (data == NULL) return fail("no memory for", input);
    for (size_t got = 0; got < size;) {
        const ssize_t n = read(fd, data + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail("cannot read", input);
        got += (size_t)n;
    }
    close(fd);
    if (size == 0) data[0] = 0;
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
    const size_t piece = size > 0 ? size : 1;
    for (unsigned long long left = bytes; left > 0;) {
        const size_t step = left < piece ? (size_t)left : piece;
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
