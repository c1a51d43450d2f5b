#include "driver/command_line.h"

#include <getopt.h>

#include <cstring>
#include <memory>

#include "files/names.h"
#include "files/decoded_source.h"

namespace vortak {

std::string completed_source_name(const std::string& name) {
    if (file_exists(name)) return name;
    std::string completed = name;
    strip_extension(completed);
    return completed + ".pgn";
}

namespace {

// The codes getopt_long returns for the options that have no short form.
enum : int { opt_version = 256, opt_split, opt_moves, opt_verify, opt_dump, opt_log, opt_report };

// "-": names are returned in place, whatever POSIXLY_CORRECT says; ":": a
// missing value is told apart from an unknown option.
constexpr const char* short_options = "-:hqj:fao:D";
constexpr option long_options[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, opt_version},
    {"quiet", no_argument, nullptr, 'q'},
    {"jobs", required_argument, nullptr, 'j'},
    {"split", no_argument, nullptr, opt_split},
    {"moves", no_argument, nullptr, opt_moves},
    {"verify", no_argument, nullptr, opt_verify},
    {"dump", no_argument, nullptr, opt_dump},
    {"log", required_argument, nullptr, opt_log},
    {"force", no_argument, nullptr, 'f'},
    {"append", no_argument, nullptr, 'a'},
    {"output", required_argument, nullptr, 'o'},
    {"skip-duplicates", no_argument, nullptr, 'D'},
    {"report", required_argument, nullptr, opt_report},
    {nullptr, 0, nullptr, 0},
};

// getopt_long over a copy of the words, with the C library's state set
// anew for each reading.
class OptionReader {
public:
    explicit OptionReader(const std::vector<std::string>& words) : words_(words) {
        pointers_.push_back(program_name_.data());
        for (std::string& word : words_) pointers_.push_back(word.data());
        pointers_.push_back(nullptr);
        optind = 0;  // glibc: start afresh
        opterr = 0;  // the reasons are worded here
    }
    // The next option's code (1 for a name, -1 at the end); `word` is the
    // index of the word it came from.
    int next(std::size_t& word) {
        const int before = optind == 0 ? 1 : optind;
        const int code = getopt_long(static_cast<int>(pointers_.size() - 1), pointers_.data(), short_options,
                                     long_options, nullptr);
        word = static_cast<std::size_t>(before - 1);
        return code;
    }
    // The words from the first that getopt_long did not read (after "--").
    std::size_t rest() const { return static_cast<std::size_t>(optind > 0 ? optind - 1 : 0); }
    // The index of the word that optarg is, or the size when it is part of
    // a word (a value joined to its option).
    std::size_t word_of_value() const {
        for (std::size_t i = 0; i < words_.size(); ++i)
            if (optarg == words_[i].data()) return i;
        return words_.size();
    }

private:
    std::string program_name_ = "vortak";
    std::vector<std::string> words_;
    std::vector<char*> pointers_;
};

// Whether getopt_long reads the word, alone, as options with no fault.
bool is_option_word(const std::string& word) {
    OptionReader reader({word, "value"});
    std::size_t at = 0;
    for (;;) {
        const int code = reader.next(at);
        if (code == -1) return true;
        if (at != 0) return true;  // what follows is a value or a name
        if (code == '?' || code == ':' || code == 1) return false;
    }
}

// A count of jobs: a whole number from 1 to 1024.
bool read_jobs(const char* text, int& jobs) {
    const std::size_t length = std::strlen(text);
    if (length == 0 || length > 4) return false;
    int n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        n = n * 10 + (text[i] - '0');
    }
    if (n < 1 || n > 1024) return false;
    jobs = n;
    return true;
}

// The most names each command takes.
std::size_t most_names(Command command) {
    switch (command) {
        case Command::convert: return 2;
        case Command::moves:
        case Command::verify: return 1;
        case Command::dump: return 2;
        case Command::help:
        case Command::version: break;
    }
    return ~std::size_t{0};
}

}  // namespace

ParsedCommandLine parse_command_line(const std::vector<std::string>& parameters, const RunSettings& settings) {
    ParsedCommandLine parsed;
    CommandLine& line = parsed.line;
    line.run = settings;
    line.read_back.jobs = settings.jobs;
    line.read_back.faults = settings.faults;
    line.read_back.write_budget = settings.write_budget;
    // A word that getopt_long would take for options but that is none and
    // names a file stands for itself: getopt_long is shown a word that
    // cannot be an option in its place.
    std::vector<std::string> words = parameters;
    std::vector<char> taken_as_name(words.size(), 0);
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        if (w == "--") break;
        if (w.size() < 2 || w[0] != '-' || is_option_word(w)) continue;
        if (w != standard_input_name && file_exists(completed_source_name(w))) {
            taken_as_name[i] = 1;
            words[i] = "name";
        }
    }
    auto word_as_given = [&](std::size_t i) -> const std::string& { return parameters[i]; };
    // An option's value as the user gave it.
    auto value_of = [&](const OptionReader& from) -> std::string {
        const std::size_t i = from.word_of_value();
        return i < words.size() && taken_as_name[i] ? parameters[i] : std::string(optarg);
    };

    bool help = false, version = false;
    Command mode = Command::convert;
    std::string mode_word;
    OptionReader reader(words);
    for (;;) {
        std::size_t at = 0;
        const int code = reader.next(at);
        if (code == -1) break;
        switch (code) {
            case 1:
                line.names.push_back(word_as_given(at));
                break;
            case 'h': help = true; break;
            case opt_version: version = true; break;
            case 'q': line.run.quiet = true; break;
            case opt_split: line.run.split = true; break;
            case 'f': line.read_back.force = true; break;
            case 'j': {
                const std::string value = value_of(reader);
                if (!read_jobs(value.c_str(), line.run.jobs)) {
                    parsed.wrong = "invalid number of jobs '" + value + "'";
                    return parsed;
                }
                line.read_back.jobs = line.run.jobs;
                break;
            }
            case opt_log:
            case opt_report:
            case 'o': {
                // A name as the option's value; an empty one is a wrong call.
                const std::string value = value_of(reader);
                if (value.empty()) {
                    parsed.wrong = code == 'o' ? "the target's name is empty"
                                               : std::string("option '") + (code == opt_log ? "--log" : "--report") +
                                                     "' needs the name of a file";
                    return parsed;
                }
                (code == 'o' ? line.run.output_name : code == opt_log ? line.run.log_name : line.run.report_name) = value;
                break;
            }
            case 'a': line.run.append = true; break;
            case 'D': line.run.skip_duplicates = true; break;
            case opt_moves:
            case opt_verify:
            case opt_dump: {
                const Command wanted = code == opt_moves ? Command::moves : code == opt_verify ? Command::verify : Command::dump;
                const std::string word = code == opt_moves ? "--moves" : code == opt_verify ? "--verify" : "--dump";
                if (mode != Command::convert && mode != wanted) {
                    parsed.wrong = "options '" + mode_word + "' and '" + word + "' cannot be given together";
                    return parsed;
                }
                mode = wanted;
                mode_word = word;
                break;
            }
            case ':': {
                const bool long_form = word_as_given(at).rfind("--", 0) == 0;
                switch (optopt) {
                    case 'j': parsed.wrong = std::string("option '") + (long_form ? "--jobs" : "-j") + "' needs a number of jobs"; break;
                    case 'o': parsed.wrong = std::string("option '") + (long_form ? "--output" : "-o") + "' needs the name of a database"; break;
                    case opt_report: parsed.wrong = "option '--report' needs the name of a file"; break;
                    default: parsed.wrong = "option '--log' needs the name of a file"; break;
                }
                return parsed;
            }
            default:
                parsed.wrong = "unrecognized option '" + word_as_given(at) + "'";
                return parsed;
        }
    }
    // The words after "--" are names.
    for (std::size_t i = reader.rest(); i < parameters.size(); ++i) line.names.push_back(parameters[i]);

    if (help) {
        line.command = Command::help;
        return parsed;
    }
    if (version) {
        line.command = Command::version;
        return parsed;
    }
    line.command = mode;
    // With -o every name is a source.
    const bool sources_only = mode == Command::convert && !line.run.output_name.empty();
    if (!sources_only && line.names.size() > most_names(mode)) {
        parsed.wrong = "too many names: '" + line.names[most_names(mode)] + "'" +
                       (mode == Command::convert ? " (several sources go into one database with -o TARGET)" : "");
        return parsed;
    }
    if (sources_only && line.names.empty()) {
        parsed.wrong = "-o needs at least one source";
        return parsed;
    }
    if (mode == Command::convert && line.names.size() == 2 && line.names[1].empty()) {
        parsed.wrong = "the target's name is empty";
        return parsed;
    }
    return parsed;
}

}  // namespace vortak
