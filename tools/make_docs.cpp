// Writes the tool's manual page or its bash completion, both made from the operation table:
//     tesselane_make_docs man|completion OUTPUT

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/docs.h"

int main(int argc, char** argv) {
    using namespace tesselane::tool;
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "man" && what != "completion") {
        std::fputs("usage: tesselane_make_docs man|completion OUTPUT\n", stderr);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << (what == "man" ? manPage(TESSELANE_VERSION) : bashCompletion());
    out.close();
    if (!out) {
        std::fprintf(stderr, "tesselane_make_docs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
