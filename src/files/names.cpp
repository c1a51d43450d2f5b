/*
 * Works on file names and texts as plain bytes, with '/' as the separator and case changed for
 * ASCII letters only. Most functions change the string they are given. Both extension cutters look
 * for dots only after the last '/', so a dot in a directory name is not cut.
 */
#include "files/names.h"

#include "platform/file_ops.h"

namespace vortak {

int current_drive() { return 1; }

std::string upper_case(std::string_view text) {
    std::string result(text);
    for (char& c : result) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return result;
}

bool file_exists(const std::string& name) {
    return platform::is_readable_file(name);
}

void strip_extension(std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.find('.', start);
    if (dot != std::string::npos) name.resize(dot);
}

void strip_last_extension(std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    // A component of dots only ("..") is cut at its first dot, as before.
    if (name.find_first_not_of('.', start) == std::string::npos) {
        strip_extension(name);
        return;
    }
    auto ends_with = [&](std::string_view suffix) {
        // At least one character must stand before the suffix, so ".gz" alone is not stripped
        // here; the cut at the last dot then leaves the empty name.
        if (name.size() - start <= suffix.size()) return false;
        const std::size_t at = name.size() - suffix.size();
        for (std::size_t i = 0; i < suffix.size(); ++i) {
            const char c = name[at + i];
            if ((c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) != suffix[i]) return false;
        }
        return true;
    };
    for (const std::string_view suffix : {".GZ", ".BZ2", ".XZ", ".ZST"}) {
        if (ends_with(suffix)) {
            name.erase(name.size() - suffix.size());
            // One suffix at most is dropped: games.pgn.gz.gz ends as games.pgn.
            break;
        }
    }
    const std::size_t dot = name.rfind('.');
    // The search may run back into the directory: in db.v2/games the dot at 2 lies before start at
    // 6, so nothing is cut.
    if (dot != std::string::npos && dot >= start) name.erase(dot);
}

void add_backslash(std::string& directory) {
    // An empty text becomes "/".
    if (directory.empty() || directory.back() != '/') directory.push_back('/');
}

// db/games gives "db/" and "GAMES"; an extension stays on the name.
void split_path(std::string& name, std::string& directory) {
    const std::size_t slash = name.rfind('/');
    if (slash != std::string::npos) {
        directory = name.substr(0, slash + 1);
        name.erase(0, slash + 1);
    } else {
        directory = platform::current_directory();
    }
    add_backslash(directory);
    name = upper_case(name);
}

// The result points into the caller's text and is valid only while that text is unchanged.
std::string_view trim_blanks_view(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

void trim_blanks(std::string& text) {
    const std::string_view trimmed = trim_blanks_view(text);
    // The view looks into text itself, so a separate string is built before text is replaced.
    if (trimmed.size() != text.size()) text = std::string(trimmed);
}

}  // namespace vortak
