#pragma once

// Every text that describes the tool, made from its tables (the operations' rows and the
// global options), so that help, the manual page and the shell completion never disagree.

#include <string>
#include <vector>

#include "tesselane/ops/describe.h"

namespace tesselane::tool {

// tesselane --help.
std::string helpText();

// The manual page, tesselane.1, in man(7) markup.
std::string manPage(const std::string& version);

// A bash completion script for tesselane.
std::string bashCompletion();

// The tool's reference as Markdown tables (operations, then options), as docs/tool/options.md
// shows it.
std::string markdownReference();

// A picture of docs/gallery.txt: docs/gallery/NAME.png, made by the tool with --seed 1 from
// OPERATIONS on SOURCE.bmp (sample, portrait, square or bordered).
struct GalleryPicture {
    std::string name;
    std::string operations;
    std::string source = "sample";
};

// The pictures that a gallery list (docs/gallery.txt's text) names; "#" starts a comment line.
std::vector<GalleryPicture> galleryPictures(const std::string& list);

// A page of the documentation site: its file name within the folder and its MyST Markdown.
struct SitePage {
    std::string file;
    std::string text;
};

// The site's reference of the operations: an index page (index.md) and a page per operation
// (NAME.md) with its help, arguments, options, alpha, example and the pictures of gallery that
// show it; galleryFolder is the pictures' folder as the pages link it.
std::vector<SitePage> operationPages(const std::vector<GalleryPicture>& gallery,
                                     const std::string& galleryFolder);

}  // namespace tesselane::tool
