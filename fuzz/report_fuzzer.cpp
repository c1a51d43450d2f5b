// A conversion of an arbitrary source with --report, in this process, as
// `vortak --report REPORT SOURCE DB` runs it. The first byte chooses the
// run; the rest is the source, written to a file of a private folder (in
// /dev/shm when there is one). Every input is converted on one job; when the
// first byte asks for it, again on 2 to 4 jobs with small chunks. What must
// hold after every run:
//   - exit code 0, and the report is JSON Lines: each line one JSON value
//     (UTF-8, its strings escaped), the last one the summary;
//   - the summary's counts are those of the counters on the console (games
//     examined, omitted), of the error log (a line per omitted game) and of
//     the index (the games converted); the total is the sum of the sources,
//     and there is a line for each game omitted or ignored;
//   - each omitted game's line has the number and the reason that --moves
//     gives it;
//   - on several jobs the report is the same bytes as on one.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "../tests/support/json_reader.h"
#include "driver/main_routine.h"
#include "driver/moves_listing.h"
#include "platform/console.h"
#include "platform/stop_signal.h"

namespace {

using namespace vortak;
using test_support::JsonValue;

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
        std::string pattern = base + "/vortak-report-fuzz-XXXXXX";
        require(::mkdtemp(pattern.data()) != nullptr);
        path_ = pattern;
    }
    ~Folder() {
        empty();
        ::rmdir(path_.c_str());
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string file(const std::string& name) const { return path_ + "/" + name; }
    void empty() const {
        DIR* dir = ::opendir(path_.c_str());
        require(dir != nullptr);
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(dir)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        ::closedir(dir);
        for (const std::string& name : names) ::unlink(file(name).c_str());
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

// The last counters the console shows: "N  Games examined  M  Games omitted".
void last_counters(const std::string& console, long long& examined, long long& omitted) {
    const std::size_t at = console.rfind("  Games examined  ");
    require(at != std::string::npos);
    std::size_t start = at;
    while (start > 0 && console[start - 1] >= '0' && console[start - 1] <= '9') --start;
    require(start != at);
    examined = std::strtoll(console.c_str() + start, nullptr, 10);
    omitted = std::strtoll(console.c_str() + at + 18, nullptr, 10);
}

long long count_of(const JsonValue& object, const char* key) {
    const JsonValue* v = object.get(key);
    require(v != nullptr && v->integral && v->integer >= 0);
    return v->integer;
}

const JsonValue& member(const JsonValue& object, const char* key, JsonValue::Kind kind) {
    const JsonValue* v = object.get(key);
    require(v != nullptr && v->kind == kind);
    return *v;
}

// The failed games of the --moves listing of the source: number and reason.
std::map<long long, std::string> failed_games(const std::string& source) {
    std::string listing;
    {
        platform::ConsoleCapture capture(listing);
        require(list_moves(source) == 0);
    }
    std::map<long long, std::string> failed;
    for (std::size_t at = 0; at < listing.size();) {
        const std::size_t end = listing.find('\n', at);
        require(end != std::string::npos);
        const std::string line = listing.substr(at, end - at);
        at = end + 1;
        const std::size_t blank = line.find(' ');
        if (blank == std::string::npos || blank == 0 || line.find_first_not_of("0123456789") != blank) continue;
        if (line.compare(blank, 8, " failed ") != 0) continue;
        const std::size_t reason = line.find(" -- ");
        // As the report writes it: the bytes that are no UTF-8 read as Latin-1.
        failed[std::strtoll(line.c_str(), nullptr, 10)] =
            test_support::characters_of(reason == std::string::npos ? "" : line.substr(reason + 4));
    }
    return failed;
}

const char* const count_keys[] = {"examined",         "converted",          "omitted",      "duplicates",
                                  "ignored",          "left_out",           "players_cut",  "source_text_cut",
                                  "comments_dropped", "variations_dropped", "nags_dropped", "tags_dropped"};

// Runs the conversion with a report and checks it; the report's bytes.
std::string convert(const Folder& folder, const std::map<long long, std::string>& failed, RunSettings settings) {
    settings.report_name = folder.file("r.jsonl");
    std::string console;
    int code = 0;
    {
        platform::ConsoleCapture capture(console);
        code = main_routine({folder.file("src.pgn"), folder.file("DB")}, settings);
    }
    if (platform::stop_signal() != 0) std::_Exit(0);  // the fuzzer itself was told to stop
    require(code == 0);
    const std::string text = read_file(folder.file("r.jsonl"));

    std::vector<JsonValue> lines;
    std::string error;
    if (!test_support::read_json_lines(text, lines, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        require(false);
    }
    require(!lines.empty());
    const JsonValue& summary = member(lines.back(), "summary", JsonValue::Kind::object);
    const JsonValue& total = member(summary, "total", JsonValue::Kind::object);
    const JsonValue& sources = member(summary, "sources", JsonValue::Kind::array);
    require(sources.items.size() == 1);
    for (const char* key : count_keys) require(count_of(total, key) == count_of(sources.items[0], key));

    long long examined = 0, omitted = 0;
    last_counters(console, examined, omitted);
    require(count_of(total, "examined") == examined);
    require(count_of(total, "omitted") == omitted);
    require(count_of(total, "converted") == examined - omitted);
    require(count_of(total, "duplicates") == 0 && count_of(total, "left_out") == 0);
    for (const char* key : {"players_cut", "source_text_cut", "comments_dropped", "variations_dropped", "nags_dropped",
                            "tags_dropped"})
        require(count_of(total, key) <= count_of(total, "converted"));

    const std::string log = read_file(folder.file("src.log"));
    long long log_lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 2)) ++log_lines;
    require(log_lines == omitted);
    const std::string cbi = read_file(folder.file("DB.CBI"));
    require(cbi.size() >= 4);
    const auto byte = [&](std::size_t i) { return static_cast<long long>(static_cast<unsigned char>(cbi[i])); };
    require((byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3)) - 1 == count_of(total, "converted"));

    // A line for each game not stored; the omitted ones as --moves has them.
    require(static_cast<long long>(lines.size()) - 1 == omitted + count_of(total, "ignored"));
    std::map<long long, std::string> reported;
    long long last_number = 0;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
        const JsonValue& g = lines[i];
        require(g.get("summary") == nullptr);
        const long long number = count_of(g, "game");
        require(number > last_number);
        last_number = number;
        member(g, "players", JsonValue::Kind::string);
        member(g, "source", JsonValue::Kind::string);
        const std::string& message = member(g, "message", JsonValue::Kind::string).text;
        require(message.ends_with(", line " + std::to_string(count_of(g, "line"))));
        const std::string& outcome = member(g, "outcome", JsonValue::Kind::string).text;
        if (outcome == "omitted") {
            reported[number] = message;
        } else {
            require(outcome == "ignored" && i + 2 == lines.size() && number == examined + 1);
        }
    }
    require(reported == failed);
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    static const Folder folder;
    const std::uint8_t control = data[0];
    const std::span<const std::uint8_t> bytes(data + 1, size - 1);

    folder.empty();
    write_file(folder.file("src.pgn"), bytes);
    const std::map<long long, std::string> failed = failed_games(folder.file("src.pgn"));
    RunSettings serial;
    serial.jobs = 1;
    const std::string one = convert(folder, failed, serial);

    const int jobs = 1 + (control & 3);
    if (jobs > 1) {
        static constexpr std::size_t chunks[8] = {1, 2, 16, 64, 200, 1000, 4096, 30000};
        static constexpr std::size_t serial_afters[8] = {1, 50, 300, 2000, 10000, 100000, 8 << 20, 8 << 20};
        RunSettings parallel;
        parallel.jobs = jobs;
        parallel.chunk_bytes = chunks[(control >> 2) & 7];
        parallel.serial_after = serial_afters[(control >> 5) & 7];
        ::unlink(folder.file("src.log").c_str());
        require(convert(folder, failed, parallel) == one);
    }
    folder.empty();
    return 0;
}
