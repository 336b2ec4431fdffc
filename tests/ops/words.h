#pragma once

// A chain written as the tool's command line takes it, cut into its words.

#include <sstream>
#include <string>
#include <vector>

namespace tesselane::ops {

inline std::vector<std::string> wordsOf(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace tesselane::ops
