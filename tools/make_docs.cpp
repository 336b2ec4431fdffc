// Writes the tool's manual page, its bash completion or the reference tables of
// docs/tool/options.md, all made from the operation table, or the documentation site's pages
// of the operations:
//     tesselane_make_docs man|completion|markdown OUTPUT
//     tesselane_make_docs site FOLDER GALLERY_LIST
// site writes FOLDER/index.md and FOLDER/OPERATION.md for each operation (the Markdown pages
// there before are removed), with the pictures of GALLERY_LIST (docs/gallery.txt) that exist in
// the gallery/ folder beside it.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/docs.h"

namespace {

bool write(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
        std::fprintf(stderr, "tesselane_make_docs: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

int writeSite(const std::filesystem::path& folder, const std::filesystem::path& list) {
    namespace fs = std::filesystem;
    using namespace tesselane::tool;
    std::ifstream in(list, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "tesselane_make_docs: cannot read %s\n", list.string().c_str());
        return 1;
    }
    std::ostringstream text;
    text << in.rdbuf();
    const fs::path pictures = list.parent_path() / "gallery";
    std::vector<GalleryPicture> gallery;
    for (const GalleryPicture& picture : galleryPictures(text.str())) {
        if (fs::exists(pictures / (picture.name + ".png"))) gallery.push_back(picture);
    }
    std::error_code error;
    fs::create_directories(folder, error);
    for (const fs::directory_entry& entry : fs::directory_iterator(folder, error)) {
        if (entry.path().extension() == ".md") fs::remove(entry.path(), error);
    }
    const std::string link =
        fs::relative(fs::absolute(pictures), fs::absolute(folder), error).generic_string();
    for (const SitePage& page : operationPages(gallery, link.empty() ? "gallery" : link)) {
        if (!write((folder / page.file).string(), page.text)) return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tesselane::tool;
    const std::string what = argc >= 3 ? argv[1] : "";
    if (what == "site" && argc == 4) return writeSite(argv[2], argv[3]);
    if (argc != 3 || (what != "man" && what != "completion" && what != "markdown")) {
        std::fputs(
            "usage: tesselane_make_docs man|completion|markdown OUTPUT\n"
            "       tesselane_make_docs site FOLDER GALLERY_LIST\n",
            stderr);
        return 2;
    }
    return write(argv[2], what == "man"          ? manPage(TESSELANE_VERSION)
                          : what == "completion" ? bashCompletion()
                                                 : markdownReference())
               ? 0
               : 1;
}
