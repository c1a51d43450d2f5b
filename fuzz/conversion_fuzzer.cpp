// The whole conversion of an arbitrary source, in this process, as
// `vortak SOURCE DB` runs it. The first byte chooses the run; the rest is
// the source, written to a file of a private folder (in /dev/shm when there
// is one). Every input is converted on one job; when the first byte asks for
// it, again on 2 to 4 jobs with small chunks, so that the source is cut at
// many seams and chunks are merged or read serially. What must hold after
// every run:
//   - exit code 0, and nothing in the folder but the source, the database
//     and the error log: no .III, no .part file; the source unchanged;
//   - the index has the format's layout: the count is the number of entries
//     less one, the first entry is 2, the entries grow, and the closing one
//     is the size of the game file plus the count plus 1;
//   - every record decodes in full (but for the two faults named below), and
//     the database holds as many games as the counters say were converted
//     (examined less omitted); the error log holds a line for each omitted
//     game;
//   - on several jobs the game file, the index, the error log and the console
//     text are those of the run on one job.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "chessbase/database_reader.h"
#include "driver/main_routine.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

namespace {

using namespace vortak;

void require(bool condition) {
    if (!condition) __builtin_trap();
}

// The private folder of this process, removed at its exit.
class Folder {
public:
    Folder() {
        struct stat st {};
        std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        if (const char* tmp = std::getenv("TMPDIR"); base == "/tmp" && tmp != nullptr && *tmp != '\0') base = tmp;
        std::string pattern = base + "/vortak-fuzz-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~Folder() {
        empty();
        ::rmdir(path_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

    std::set<std::string> names() const {
        std::set<std::string> out;
        DIR* dir = ::opendir(path_.c_str());
        require(dir != nullptr);
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.insert(name);
        }
        ::closedir(dir);
        return out;
    }
    void empty() const {
        for (const std::string& name : names()) ::unlink(file(name).c_str());
    }

private:
    std::string path_;
};

std::string read_file(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& name, std::span<const std::uint8_t> bytes) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    require(f != nullptr);
    require(std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size());
    require(std::fclose(f) == 0);
}

std::uint32_t long_at(const std::string& b, std::size_t i) {
    const auto u = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(b[k])); };
    return (u(i) << 24) | (u(i + 1) << 16) | (u(i + 2) << 8) | u(i + 3);
}

// The last counters the console shows: "N  Games examined  M  Games omitted".
bool last_counters(const std::string& console, long& examined, long& omitted) {
    const std::size_t at = console.rfind("  Games examined  ");
    if (at == std::string::npos) return false;
    std::size_t start = at;
    while (start > 0 && console[start - 1] >= '0' && console[start - 1] <= '9') --start;
    if (start == at) return false;
    examined = std::strtol(console.c_str() + start, nullptr, 10);
    omitted = std::strtol(console.c_str() + at + 18, nullptr, 10);
    return true;
}

struct Outcome {
    std::string cbf, cbi, log, console;
};

Outcome convert(const Folder& folder, const std::string& source, const RunSettings& settings) {
    Outcome out;
    int code = 0;
    {
        platform::ConsoleCapture capture(out.console);
        code = main_routine({folder.file("src.pgn"), folder.file("DB")}, settings);
    }
    if (platform::stop_signal() != 0) std::_Exit(0);  // the fuzzer itself was told to stop
    require(code == 0);
    require(read_file(folder.file("src.pgn")) == source);
    for (const std::string& name : folder.names()) require(name == "src.pgn" || name == "DB.CBF" || name == "DB.CBI" || name == "src.log");
    out.cbf = read_file(folder.file("DB.CBF"));
    out.cbi = read_file(folder.file("DB.CBI"));
    out.log = read_file(folder.file("src.log"));

    // The index's layout.
    const std::string& cbi = out.cbi;
    require(cbi.size() >= 8 && cbi.size() % 4 == 0);
    const std::uint32_t count = long_at(cbi, 0);
    require(count == cbi.size() / 4 - 1);
    require(long_at(cbi, 4) == 2);
    for (std::size_t g = 2; g <= count; ++g) require(long_at(cbi, 4 * g) > long_at(cbi, 4 * (g - 1)));
    require(long_at(cbi, 4 * count) == out.cbf.size() + count + 1);

    // Every record decodes; as many games as the counters say.
    MemoryBytes index({reinterpret_cast<const unsigned char*>(cbi.data()), cbi.size()});
    MemoryBytes games({reinterpret_cast<const unsigned char*>(out.cbf.data()), out.cbf.size()});
    DatabaseReader reader(index, games, [&](const Fault& fault) {
        const std::string line = fault_line(fault, "DB.CBI", "DB.CBF") + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        require(false);
    });
    StoredGame game;
    long stored = 0;
    while (reader.next(game)) {
        ++stored;
        require(game.record_read);
        require(game.moves_complete && static_cast<int>(game.moves.size()) == game.plies);
    }
    require(reader.fault_count() == 0);
    require(stored == static_cast<long>(count) - 1);
    long examined = 0, omitted = 0;
    require(last_counters(out.console, examined, omitted));
    require(stored == examined - omitted);
    long log_lines = 0;
    for (std::size_t at = out.log.find("\r\n"); at != std::string::npos; at = out.log.find("\r\n", at + 2)) ++log_lines;
    require(log_lines == omitted);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const Folder folder;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);
    const std::string source(reinterpret_cast<const char*>(bytes.data()), bytes.size());

    folder.empty();
    write_file(folder.file("src.pgn"), bytes);
    RunSettings serial;
    serial.jobs = 1;
    const Outcome one = convert(folder, source, serial);

    const int jobs = 1 + (control & 3);
    if (jobs > 1) {
        static constexpr std::size_t chunks[8] = {1, 2, 16, 64, 200, 1000, 4096, 30000};
        static constexpr std::size_t serial_afters[8] = {1, 50, 300, 2000, 10000, 100000, 8 << 20, 8 << 20};
        RunSettings parallel;
        parallel.jobs = jobs;
        parallel.chunk_bytes = chunks[(control >> 2) & 7];
        parallel.serial_after = serial_afters[(control >> 5) & 7];
        // The database of the first run stays, to be replaced.
        ::unlink(folder.file("src.log").c_str());
        const Outcome many = convert(folder, source, parallel);
        require(many.cbf == one.cbf);
        require(many.cbi == one.cbi);
        require(many.log == one.log);
        require(many.console == one.console);
    }
    folder.empty();
    return 0;
}
