// A fresh folder under the system temp dir for one test, removed with
// everything in it when the test is done, and the small file helpers the
// tests share.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vortak::test_support {

// The folder is named "<prefix>-XXXXXX" (the X's made unique) and its path
// is the canonical one, free of symbolic links. When it cannot be made the
// test gets a failure, ok() is false and path() is empty.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::path temp = fs::temp_directory_path(ec);
        if (ec) {
            ADD_FAILURE() << "no temp directory: " << ec.message();
            return;
        }
        std::string pattern = (temp / (std::string(prefix) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern << ", errno " << errno;
            return;
        }
        path_ = fs::canonical(pattern, ec);
        if (ec) {
            ADD_FAILURE() << "cannot resolve " << pattern << ": " << ec.message();
            path_ = pattern;  // still removed at the end
            return;
        }
        ok_ = true;
    }

    ~TempFolder() {
        if (path_.empty()) return;
        restore_owner_access(path_);
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    bool ok() const { return ok_; }
    const std::filesystem::path& path() const { return path_; }

private:
    // Gives the owner back what a test may have taken away (a folder it
    // cannot list or write, a file it cannot read), so that everything can
    // be removed. Symbolic links are left alone: they may lead outside.
    static void restore_owner_access(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code ec;
        const fs::file_status status = fs::symlink_status(path, ec);
        if (ec || fs::is_symlink(status)) return;
        if (!fs::is_directory(status)) {
            fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
            return;
        }
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
        const fs::directory_iterator end;
        for (fs::directory_iterator it(path, ec); !ec && it != end; it.increment(ec)) {
            restore_owner_access(it->path());
        }
    }

    std::filesystem::path path_;
    bool ok_ = false;
};

// The whole content of a file; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Makes the file hold exactly these bytes.
inline void write_bytes(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The bytes read as 4-byte numbers, most significant byte first; a last
// group of fewer than 4 bytes is left out.
inline std::vector<std::uint32_t> big_endian_longs(std::string_view bytes) {
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (v << 8) | static_cast<unsigned char>(bytes[i + k]);
        values.push_back(v);
    }
    return values;
}

}  // namespace vortak::test_support
