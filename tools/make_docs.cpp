// Writes the tool's manual page, its bash completion or the reference tables of
// docs/tool/options.md, all made from the operation table:
//     tesselane_make_docs man|completion|markdown OUTPUT

#include <cstdio>
#include <fstream>
#include <string>

#include "tools/docs.h"

int main(int argc, char** argv) {
    using namespace tesselane::tool;
    const std::string what = argc == 3 ? argv[1] : "";
    if (what != "man" && what != "completion" && what != "markdown") {
        std::fputs("usage: tesselane_make_docs man|completion|markdown OUTPUT\n", stderr);
        return 2;
    }
    std::ofstream out(argv[2], std::ios::binary);
    out << (what == "man"          ? manPage(TESSELANE_VERSION)
            : what == "completion" ? bashCompletion()
                                   : markdownReference());
    out.close();
    if (!out) {
        std::fprintf(stderr, "tesselane_make_docs: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
