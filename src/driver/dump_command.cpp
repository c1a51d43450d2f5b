#include "driver/dump_command.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>

#include "driver/read_back.h"
#include "driver/verify_command.h"
#include "pgn/san.h"
#include "rules/attack_tables.h"
#include "rules/check.h"
#include "rules/move_generator.h"
#include "platform/console.h"
#include "platform/file_ops.h"
#include "platform/stop_signal.h"

namespace vortak {

namespace {

constexpr std::size_t NAME_FIELD = 25;   // White, Black
constexpr std::size_t EVENT_FIELD = 20;  // Event
constexpr std::size_t TEXT_FIELD = 46;   // players, source
constexpr std::size_t LINE_WIDTH = 80;
// The cache line of the processors the program is built for, at least.
constexpr std::size_t CACHE_LINE = 64;

// A round number as a conversion writes it: no sign but a minus, no
// leading zero, not 0, within 16 bits.
bool is_round_number(std::string_view text) {
    // The sign is set aside first, so a lone "-" leaves no digits and fails like an empty text. At
    // most five digits are let through, which keeps value at 99999 or below and the sum free of
    // overflow.
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
    if (digits.empty() || digits.size() > 5 || digits.front() == '0') return false;
    long value = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    // An empty text has already returned, so front() has a character to read. The range is that of
    // a signed 16-bit number: "-32768" passes and "32768" does not.
    return text.front() == '-' ? value <= 32768 : value <= 32767;
}

// Whether a tag value is stored as written: the tag section drops "(", ")",
// "{", "}" and ";" from its lines, ends the tag at "]" and the value at a
// double quote, empties a value holding "?", and a line end ends the line.
bool value_kept(std::string_view value, std::size_t field) {
    if (value.size() > field) return false;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        // Tab is the one control character let through. Without the cast to unsigned, bytes from
        // 128 up could count as negative and fall under the test for control characters.
        if ((c < 32 && c != 9) || c == 127 || std::strchr("(){};]\"?", ch) != nullptr) return false;
    }
    return true;
}

// Text written at a cursor into room made for it beforehand.
struct Cursor {
    char* at;
    void put(char c) { *at++ = c; }
    void put(std::string_view text) {
        std::memcpy(at, text.data(), text.size());
        at += text.size();
    }
};

// A tag line: at most 2 * value.size() + name.size() + 7 characters.
void add_tag(Cursor& out, std::string_view name, std::string_view value) {
    out.put('[');
    out.put(name);
    out.put(" \"");
    if (value.empty()) value = "?";
    for (const char c : value) {
        // A control character (a line end above all) has no place in a tag
        // line: it is written as a blank.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 32 || byte == 127) {
            out.put(' ');
            continue;
        }
        if (c == '"') out.put('\\');
        out.put(c);
    }
    out.put("\"]\n");
}

// The place where the players text splits into White and Black (npos for
// nowhere), and that of the round in the source text.
std::size_t players_split(std::string_view players) {
    std::size_t chosen = std::string_view::npos;
    for (std::size_t at = players.find(" - "); at != std::string_view::npos; at = players.find(" - ", at + 1)) {
        const std::size_t rest = players.size() - at - 3;
        if (chosen == std::string_view::npos) chosen = at;
        if (at <= NAME_FIELD && rest >= 1 && rest <= NAME_FIELD) return at;
    }
    return chosen;
}

std::size_t source_split(std::string_view source) {
    if (source.empty() || source.back() != ')') return std::string_view::npos;
    const std::size_t open = source.rfind(" (");
    if (open == std::string_view::npos) return open;
    return is_round_number(source.substr(open + 2, source.size() - open - 3)) ? open : std::string_view::npos;
}

// Where the dump's text goes: standard output (no handle), or a file
// handle written a block at a time. The system is asked to start writing a
// file's bytes to the disk a megabyte at a time as they are written, so
// that making the file durable at the end waits for little.
class Output {
public:
    Output(platform::FileOps& ops, int handle) : ops_(&ops), handle_(handle) {}
    void write(std::string_view text) {
        if (handle_ < 0) {
            platform::console_write(text);
            return;
        }
        buffer_.append(text);
        if (buffer_.size() >= 1 << 16) flush();
    }
    // False with the reason once a write has failed.
    bool flush() {
        if (handle_ < 0) {
            platform::console_flush();
            return true;
        }
        if (!failure_.empty() || buffer_.empty()) return failure_.empty();
        const auto* data = reinterpret_cast<const unsigned char*>(buffer_.data());
        const std::size_t written = ops_->write_block(handle_, data, buffer_.size());
        if (written != buffer_.size()) {
            const int error = ops_->take_pending_io_result();
            failure_ = error != 0 ? std::strerror(error) : "cannot be written";
        }
        written_ += static_cast<long long>(written);
        if (written_ - written_back_ >= 1 << 20) {
            ops_->start_writeback(handle_, written_back_, written_ - written_back_);
            written_back_ = written_;
        }
        buffer_.clear();
        return failure_.empty();
    }
    const std::string& failure() const { return failure_; }

private:
    platform::FileOps* ops_;
    int handle_;
    std::string buffer_;
    std::string failure_;
    long long written_ = 0, written_back_ = 0;
};

// The output file. A file is never written where it stands: the dump goes
// into a new file under an unpredictable name beside it, made durable and
// renamed into place once whole, so that a failure or a stop leaves the
// file that was there as it was, and a link at the name is replaced rather
// than written through. Devices, pipes and the program's own descriptors
// (/dev/null, /dev/stdout) are written in place.
class OutputFile {
public:
    OutputFile(platform::FileOps& ops, std::string name) : ops_(ops), name_(std::move(name)) {}
    ~OutputFile() { discard(); }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens the file to be written; false with the reason.
    bool open(bool force, std::string& reason) {
        if (descriptor_of_own(name_, own_)) {
            handle_ = ::fcntl(own_, F_DUPFD_CLOEXEC, 3);
            if (handle_ < 0) reason = std::strerror(errno);
            return handle_ >= 0;
        }
        struct stat st {};
        const bool exists = ::lstat(name_.c_str(), &st) == 0;
        struct stat target {};
        const bool reached = exists && ::stat(name_.c_str(), &target) == 0;
        if (reached && S_ISDIR(target.st_mode)) {
            reason = std::strerror(EISDIR);
            return false;
        }
        if (reached && !S_ISREG(target.st_mode)) {
            // A device or a pipe: written where it stands.
            int fd;
            do {
                fd = ::open(name_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
            } while (fd < 0 && errno == EINTR);
            if (fd < 0) reason = std::strerror(errno);
            handle_ = fd;
            return fd >= 0;
        }
        if (exists && !force) {
            reason = "exists; --force (-f) replaces it; nothing was written";
            return false;
        }
        temporary_ = temporary_name(name_);
        handle_ = ops_.create_for_writing(temporary_);
        const int error = ops_.take_pending_io_result();
        if (handle_ < 0) {
            reason = error != 0 ? std::strerror(error) : "cannot be created";
            temporary_.clear();
            return false;
        }
        platform::remove_at_fatal_exit(temporary_);
        // A replaced file keeps its permission bits.
        if (exists && S_ISREG(st.st_mode)) (void)::fchmod(handle_, st.st_mode & 07777);
        return true;
    }

    int handle() const { return handle_; }
    // Written where it stands (a device, a pipe, a descriptor of its own).
    bool in_place() const { return temporary_.empty(); }

    // Puts the whole file in place; false with the reason. The old file is
    // left as it was when this fails.
    bool finish(std::string& reason) {
        if (handle_ < 0) return true;
        const bool in_place = temporary_.empty();
        const bool durable = in_place || ops_.flush_file(handle_);
        int error = ops_.take_pending_io_result();
        ops_.close_file(handle_);
        handle_ = -1;
        const int close_error = ops_.take_pending_io_result();
        if (error == 0) error = close_error;
        if (!durable || error != 0) {
            reason = error != 0 ? std::strerror(error) : "cannot be closed";
            return false;
        }
        if (in_place) return true;
        if (!ops_.rename_file(temporary_, name_)) {
            const int rename_error = ops_.take_pending_io_result();
            reason = rename_error != 0 ? std::strerror(rename_error) : "cannot be put in place";
            return false;
        }
        platform::keep_at_fatal_exit(temporary_);
        temporary_.clear();
        sync_folder_of(name_);
        return true;
    }

    // Closes and removes what was written of a file not put in place.
    void discard() {
        if (handle_ >= 0) {
            ops_.close_file(handle_);
            ops_.take_pending_io_result();
            handle_ = -1;
        }
        if (!temporary_.empty()) {
            ops_.delete_file(temporary_);
            ops_.take_pending_io_result();
            platform::keep_at_fatal_exit(temporary_);
            temporary_.clear();
        }
    }

private:
    // Whether the name stands for a descriptor of this program
    // (/dev/stdout, /dev/fd/N, /proc/self/fd/N, or a link to one): its
    // number in `own`.
    static bool descriptor_of_own(const std::string& name, int& own) {
        std::string path = name;
        char link[256];
        const ssize_t n = ::readlink(name.c_str(), link, sizeof link - 1);
        if (name == "/dev/stdout" || name == "/dev/stderr") {
            own = name == "/dev/stdout" ? 1 : 2;
            return true;
        }
        if (n > 0 && !(path.rfind("/dev/fd/", 0) == 0 || path.rfind("/proc/self/fd/", 0) == 0))
            path.assign(link, static_cast<std::size_t>(n));
        for (const char* prefix : {"/dev/fd/", "/proc/self/fd/"}) {
            const std::string_view head(prefix);
            if (path.rfind(head, 0) != 0) continue;
            const std::string number = path.substr(head.size());
            if (number.empty() || number.size() > 6 ||
                number.find_first_not_of("0123456789") != std::string::npos)
                return false;
            own = std::stoi(number);
            return true;
        }
        return false;
    }

    static std::string temporary_name(const std::string& name) {
        unsigned char random[6] = {};
        if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            const auto seed = static_cast<std::uint64_t>(::getpid()) ^
                              static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
            for (std::size_t i = 0; i < sizeof random; ++i) random[i] = static_cast<unsigned char>(seed >> (8 * i));
        }
        static constexpr char hex[] = "0123456789abcdef";
        std::string text = name + ".";
        for (const unsigned char c : random) {
            text += hex[c >> 4];
            text += hex[c & 15];
        }
        return text + ".part";
    }

    static void sync_folder_of(const std::string& name) {
        const std::size_t slash = name.rfind('/');
        const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return;
        (void)::fsync(fd);
        ::close(fd);
    }

    platform::FileOps& ops_;
    std::string name_;
    std::string temporary_;  // empty when the file is written in place
    int handle_ = -1;
    int own_ = -1;
};

// Whether two names are one file: the same file on disk (through any path,
// link or second name), or, for a name that does not exist yet, the same
// place once the folders and links on the way are resolved; a link at the
// first name that leads nowhere is followed too.
bool same_place(const std::string& a, const std::string& b, int links = 0) {
    namespace fs = std::filesystem;
    if (platform::same_file(a, b)) return true;
    std::error_code error;
    const fs::path pa = fs::weakly_canonical(fs::absolute(a, error), error);
    if (error) return false;
    const fs::path pb = fs::weakly_canonical(fs::absolute(b, error), error);
    if (!error && pa == pb) return true;
    if (links >= 8 || !fs::is_symlink(a, error)) return false;
    fs::path target = fs::read_symlink(a, error);
    if (error) return false;
    if (target.is_relative()) target = fs::path(a).parent_path() / target;
    return same_place(target.string(), b, links + 1);
}

// A SAN as a word of the movetext (see append_pgn): any text through the
// word writer, or a SanText whose 16 characters are copied whole, the
// cursor then moved by its size (the room made for each half-move holds
// them).
template <class Word>
void put_san(Word& word, Cursor&, std::size_t&, std::string_view san) {
    word(san);
}
template <class Word>
void put_san(Word&, Cursor& out, std::size_t& line, const SanText& san) {
    if (line != 0) {
        if (line + 1 + san.size > LINE_WIDTH) {
            out.put('\n');
            line = 0;
        } else {
            out.put(' ');
            ++line;
        }
    }
    std::memcpy(out.at, san.chars.data(), sizeof san.chars);
    out.at += san.size;
    line += san.size;
}

// One game as PGN appended to the text (see game_pgn), the SAN of move i
// (from 0) given by san_of(i): a text, or a SanText.
template <class SanOf>
void append_pgn(const StoredGame& game, std::string& text, const SanOf& san_of) {
    const std::string_view players = game.players, source = game.source;
    const std::size_t names_at = players_split(players), round_at = source_split(source);
    const int year = year_of_code(game.year_code);
    char date[] = "????.??.??";
    if (year > 0) {
        // year_of_code gives four digits (1775 to 2030).
        for (int i = 3, y = year; i >= 0; --i, y /= 10) date[i] = static_cast<char>('0' + y % 10);
    }
    static constexpr const char* results[4] = {"0-1", "1/2-1/2", "1-0", "*"};
    const char* result = game.moves_complete && game.result_code <= 3 ? results[game.result_code] : "*";

    // Room for the longest text the game can give: each tag line its name
    // and value (twice over, were every character escaped) and 7 more, each
    // half-move at most 8 characters of SAN, its move number (5 digits and
    // a dot) and a blank or line end each.
    const std::size_t start = text.size();
    text.resize(start + 2 * (players.size() + source.size()) + 256 + 16 * game.moves.size());
    Cursor out{text.data() + start};
    add_tag(out, "Event", source.substr(0, round_at));
    add_tag(out, "Site", "");
    add_tag(out, "Date", date);
    add_tag(out, "Round",
            round_at == std::string_view::npos ? std::string_view() : source.substr(round_at + 2, source.size() - round_at - 3));
    add_tag(out, "White", players.substr(0, names_at));
    add_tag(out, "Black", names_at == std::string_view::npos ? std::string_view() : players.substr(names_at + 3));
    add_tag(out, "Result", result);
    if (game.white_rating_code > 0) add_tag(out, "WhiteElo", std::to_string(1600 + 5 * game.white_rating_code));
    if (game.black_rating_code > 0) add_tag(out, "BlackElo", std::to_string(1600 + 5 * game.black_rating_code));
    out.put('\n');

    // The movetext is written into the text as it goes, a line at a time:
    // `line` is the length of the line begun.
    std::size_t line = 0;
    auto word = [&](std::string_view w) {
        if (line != 0) {
            if (line + 1 + w.size() > LINE_WIDTH) {
                out.put('\n');
                line = 0;
            } else {
                out.put(' ');
                ++line;
            }
        }
        out.put(w);
        line += w.size();
    };
    if (game.faults > 0) {
        for (const char* w : {"{vortak:", "the", "record", "of", "this", "game", "is", "damaged}"}) word(w);
    }
    // The move number and its dot, kept as text and counted up in place:
    // the digits end at number[6], the dot stands at number[7].
    char number[8] = {' ', ' ', ' ', ' ', ' ', ' ', '0', '.'};
    std::size_t first_digit = 6;
    for (std::size_t i = 0; i < game.moves.size(); ++i) {
        if (i % 2 == 0) {
            std::size_t d = 6;
            while (number[d] == '9') number[d--] = '0';
            number[d] = number[d] == ' ' ? '1' : static_cast<char>(number[d] + 1);
            if (d < first_digit) first_digit = d;
            word(std::string_view(number + first_digit, 8 - first_digit));
        }
        put_san(word, out, line, san_of(i));
    }
    word(result);
    out.put("\n\n");
    text.resize(static_cast<std::size_t>(out.at - text.data()));
}

// The dump's SAN of each move as a worker's decoder decodes it, written on
// the decoder's own board.
//
// Each thread writes to its watcher at every move (the list of SANs, the
// pending mate) and reads it at every move (the virtual calls). The
// watchers of the threads are made one after the other, so without the
// alignment the end of one and the start of the next could share a cache
// line, which then goes back and forth between the two threads at every
// move: whether they do depends on what was allocated before them (the
// names of the files, say), and made --jobs 8 up to half as slow again.
class alignas(CACHE_LINE) SanWatcher final : public MoveWatcher {
public:
    void start() override {
        sans_.clear();
        mate_unknown_ = false;
        kings_ = KingsUnattacked{};
    }
    void decoded(const Replay& before, const DecodedMove& move) override {
        settle_mate(before);
        write_readable_san(before, move.entry, scratch_, sans_.emplace_back(), &mate_unknown_, &kings_);
    }
    void finish(const Replay& after) override { settle_mate(after); }
    // The SANs of the game decoded last, as many as its moves (to be taken
    // once: forget clears them).
    const std::vector<SanText>& sans() const { return sans_; }
    void forget() {
        sans_.clear();
        if (sans_.capacity() > 1024) std::vector<SanText>().swap(sans_);
    }
    GameRecord& scratch() { return scratch_; }

private:
    // A check of the latest move is a mate when the side to move on the
    // board after it has no legal move.
    void settle_mate(const Replay& after) {
        if (!mate_unknown_) return;
        mate_unknown_ = false;
        SanText& last = sans_.back();
        if (!has_legal_move(after)) last.chars[last.size - 1u] = '#';
    }

    GameRecord scratch_;
    std::vector<SanText> sans_;
    bool mate_unknown_ = false;  // the latest SAN ends with a check that may be a mate
    KingsUnattacked kings_;      // what the SANs so far prove of the kings
};

// The dump of the games on the threads, written in game order.
class DumpTask final : public ReadBackTask {
public:
    DumpTask(const DatabaseFiles& files, Output& out, ProgressLine& progress, int jobs, bool stop_on_signal)
        : files_(files), out_(out), progress_(progress), stop_on_signal_(stop_on_signal) {
        for (int i = 0; i < jobs; ++i) watchers_.push_back(std::make_unique<SanWatcher>());
    }
    MoveWatcher* watcher(int worker) override { return watchers_[static_cast<std::size_t>(worker)].get(); }
    void make(StoredGame& game, std::string& text, int worker) override {
        SanWatcher& sans = *watchers_[static_cast<std::size_t>(worker)];
        // The watcher has the SAN of every move decoded; a game is played
        // again only should it not.
        if (game.record_read && sans.sans().size() == game.moves.size()) {
            append_pgn(game, text, [&](std::size_t i) -> const SanText& { return sans.sans()[i]; });
        } else if (game.record_read) {
            text += game_pgn(game, sans.scratch());
        }
        sans.forget();
        drop_moves(game);
    }
    bool take(const StoredGame& game, const std::string& text) override {
        if (has_control_characters(game.players) || has_control_characters(game.source)) {
            out_.flush();
            progress_.clear();
            report_text_notes(files_, game);
        }
        if (game.record_read) out_.write(text);
        if (!out_.failure().empty()) return false;
        if (stop_on_signal_ && platform::stop_signal() != 0) return false;
        progress_.show(game.number);
        return true;
    }

private:
    const DatabaseFiles& files_;
    Output& out_;
    ProgressLine& progress_;
    bool stop_on_signal_;
    std::vector<std::unique_ptr<SanWatcher>> watchers_;
};

}  // namespace

std::string readable_san(const Replay& replay, const BoardEntry& entry, GameRecord& scratch) {
    std::string san = san_text(replay, entry);
    if (san.rfind("O-O", 0) == 0) return san;
    const int from_square = square_index(entry.from_file, entry.from_rank);
    MoveString wanted;
    write_move_words(wanted,
                     long_form_word(replay.position.at(from_square).piece, from_square,
                                    square_index(entry.to_file, entry.to_rank), entry.promotion),
                     0);
    MoveString got;
    FoundSquares found;
    // What the reader says of a text it cannot read is no part of the dump.
    std::string unheard;
    const platform::ConsoleCapture silence(unheard);
    auto reads_back = [&](const std::string& token) {
        scratch.failed = false;
        parse_pgn_move(token, replay.position, scratch, found, got);
        unheard.clear();
        return !scratch.failed && got.view() == wanted.view();
    };
    if (reads_back(san)) return san;
    const char piece = replay.position.at(entry.from_file, entry.from_rank).piece;
    const std::string from{file_letter(entry.from_file), rank_digit(entry.from_rank)};
    // The rest of the text after the piece letter and any disambiguation.
    std::string rest = san.substr(piece == 'P' ? 0 : 1);
    if (piece != 'P') {
        while (rest.size() > 2 && rest[0] != 'x' &&
               !(rest.size() >= 2 && rest[0] == file_letter(entry.to_file) && rest[1] == rank_digit(entry.to_rank)))
            rest.erase(0, 1);
    } else if (rest.size() > 1 && rest[1] == 'x') {
        rest.erase(0, 1);
    }
    const std::string letter = piece == 'P' ? "" : std::string(1, piece);
    for (const std::string& more : {from.substr(0, 1), from.substr(1, 1), from}) {
        const std::string token = letter + more + rest;
        if (reads_back(token)) return token;
    }
    return san;
}

namespace {

// Whether the program's own reader takes the SAN that write_san gave for
// the move (not castling, a from-square named by no more than one
// character) to be the move itself, found without reading it: the reader's
// piece is the one piece of the kind on the squares the character names
// whose move list holds the destination, as long as that move does not
// leave the king attacked. Several such pieces, or a lone one whose move
// leaves the king attacked, are left to the reading.
bool reads_back_as_written(const Position& p, const BoardEntry& e, const SanText& san) {
    if (san.named > 1) return false;
    const int from = square_index(e.from_file, e.from_rank), to = square_index(e.to_file, e.to_rank);
    const char piece = p.at(from).piece;
    if (e.promotion != '\0' && (piece != 'P' || std::strchr("QRBN", e.promotion) == nullptr)) return false;
    std::uint64_t candidates = pieces_listing(p, piece, to);
    if (san.named == 1)
        candidates &= san.named_by >= 'a' ? file_squares(san.named_by - 'a' + 1) : rank_squares(san.named_by - '0');
    return candidates == square_bit(from) && !move_leaves_king_attacked(p, from, to, e.promotion);
}

}  // namespace

namespace {

// The squares from which a pawn of that colour (0 White, 1 Black) takes on
// the square: for White one rank below it and a file to either side.
std::uint64_t pawn_takers(int colour, int square) {
    const std::uint64_t b = square_bit(square);
    const std::uint64_t behind = colour == 0 ? (rank_of(square) == 0 ? 0 : b >> 1) : (rank_of(square) == 7 ? 0 : b << 1);
    return (behind << 8) | (behind >> 8);
}

// Every square.
constexpr std::uint64_t ALL = ~std::uint64_t{0};

// Whether one piece of the set stands in it.
bool one_of(std::uint64_t set) { return set != 0 && (set & (set - 1)) == 0; }

// Whether a piece leaving `from` for `to` opens to the king on `king` the
// line of one of the `attackers` (pieces of the other side, none on `to`):
// a slider of that line's kind beyond `from`, with nothing between once
// the piece stands on `to`. Only such a line can newly reach the king when
// nothing reached it before and the king, the attackers and what stands
// elsewhere stay where they are.
bool line_opened(const Position& p, std::uint64_t attackers, int king, int from, int to) {
    const std::uint64_t f = square_bit(from);
    // The sliders of the kind of the line through the king and `from`
    // (none when `from` is on no line of the king's), picked by masks.
    const std::uint64_t queens = p.piece_set(queen_slot);
    const std::uint64_t diagonal = (tables.diagonal_lines[king] & f) != 0 ? ALL : 0;
    const std::uint64_t straight = (tables.straight_lines[king] & f) != 0 ? ALL : 0;
    std::uint64_t sliders =
        attackers & ((diagonal & tables.diagonal_lines[king] & (queens | p.piece_set(bishop_slot))) |
                     (straight & tables.straight_lines[king] & (queens | p.piece_set(rook_slot))));
    if (sliders == 0) return false;
    const std::uint64_t occupied = (p.occupied() & ~f) | square_bit(to);
    for (; sliders != 0; sliders &= sliders - 1) {
        const std::uint64_t between = tables.between[king][std::countr_zero(sliders)];
        if ((between & f) != 0 && (between & occupied) == 0) return true;
    }
    return false;
}

// The ways each kind of piece (a PieceSlot) reaches a square, as masks of
// every square or none: along the diagonals, along the ranks and files, by
// a knight's jump, by a king's step, by a pawn's capture. Read from a table
// so that no branch waits on the kind.
struct ReachMasks {
    std::uint64_t diagonal, straight, knight, king, pawn;
};
constexpr ReachMasks reach_masks[6] = {
    {0, 0, 0, ALL, 0},      // king
    {ALL, ALL, 0, 0, 0},    // queen
    {0, ALL, 0, 0, 0},      // rook
    {ALL, 0, 0, 0, 0},      // bishop
    {0, 0, ALL, 0, 0},      // knight
    {0, 0, 0, 0, ALL},      // pawn
};

// Whether the piece of the side `mover` landing on `to` as the kind
// `landed` (a PieceSlot) reaches the square `king`, `from` left empty.
bool lands_on_king(const Position& p, int mover, int landed, int from, int to, int king) {
    const ReachMasks& m = reach_masks[landed];
    const std::uint64_t occupied = (p.occupied() & ~square_bit(from)) | square_bit(to);
    const std::uint64_t lines = (tables.diagonal_lines[to] & m.diagonal) | (tables.straight_lines[to] & m.straight);
    // The squares a pawn of the mover's takes on from `to` are those from
    // which a pawn of the other side would take on `to`.
    const std::uint64_t steps = (tables.knight[to] & m.knight) | (tables.king[to] & m.king) |
                                (pawn_takers(1 - mover, to) & m.pawn);
    const std::uint64_t k = square_bit(king);
    return ((steps & k) | (lines & k & ((tables.between[to][king] & occupied) == 0 ? ALL : 0))) != 0;
}

// pieces_listing of a piece of the side to move of a known kind, not a king
// that castles or has another of its kind (the switch on its letter left
// out): the same squares.
std::uint64_t listing_of_kind(const Position& p, int side, int kind, std::uint64_t mine, int to) {
    const std::uint64_t occupied = p.occupied();
    if (kind == pawn_slot) {
        // None stands behind a square of its side's first rank.
        if (rank_of(to) == (side == 0 ? 0 : 7)) return 0;
        return side == 0 ? pawns_listing<true>(p, mine, occupied, to) : pawns_listing<false>(p, mine, occupied, to);
    }
    // A king is alone of its kind and not castling here: no castling entry
    // lists `to`. The kind's ways of reaching are read as masks.
    const ReachMasks& m = reach_masks[kind];
    return (((tables.knight[to] & m.knight) | (tables.king[to] & m.king)) & mine) |
           sliders_reaching(to, occupied, mine & m.diagonal, mine & m.straight);
}

}  // namespace

void write_readable_san(const Replay& replay, const BoardEntry& entry, GameRecord& scratch, SanText& san,
                        bool* mate_unknown, KingsUnattacked* kings) {
    if (mate_unknown != nullptr) *mate_unknown = false;
    // What is known before the move; nothing is known after it unless
    // proved below.
    const KingsUnattacked known = kings != nullptr ? *kings : KingsUnattacked{false, false};
    if (kings != nullptr) *kings = KingsUnattacked{false, false};
    const Position& p = replay.position;
    const int from = square_index(entry.from_file, entry.from_rank), to = square_index(entry.to_file, entry.to_rank);
    const Cell moving = p.at(from);
    const int side = p.white_to_move ? 0 : 1;
    const int kind = piece_slot(moving.piece);
    const std::uint64_t mine = p.colour_set(side) & p.piece_set(kind);
    const bool pawn = kind == pawn_slot;
    // The plain case, nearly every move: a piece of the side to move going
    // to a square without one of its own, neither castling nor a promotion
    // that is no piece, on a board that is not frozen; a king alone of its
    // kind. Its SAN is that of write_san, with the reader's choice among the
    // pieces of the kind (pieces_listing) found once for both: the others
    // of the kind that reach the destination are those the disambiguation
    // looks at.
    const bool plain = !p.illegal && kind < 6 && colour_slot(moving.colour) == side &&
                       (p.colour_set(side) & square_bit(to)) == 0 &&
                       (entry.promotion == '\0' || (pawn && std::strchr("QRBN", entry.promotion) != nullptr)) &&
                       !(kind == king_slot && (files_apart(from, to) == 2 || (mine & ~square_bit(from)) != 0));
    if (!plain) {
        write_san(replay, entry, san);
        if (san.castling || reads_back_as_written(p, entry, san)) return;
        const std::string text = readable_san(replay, entry, scratch);
        san.size = static_cast<std::uint8_t>(std::min(text.size(), san.chars.size()));
        std::memcpy(san.chars.data(), text.data(), san.size);
        return;
    }
    const std::uint64_t f = square_bit(from);
    const std::uint64_t own = p.colour_set(side), theirs = p.colour_set(1 - side);
    const std::uint64_t own_kings = own & p.piece_set(king_slot), their_kings = theirs & p.piece_set(king_slot);
    // The tests from the move's squares want one king a side; with no
    // king or several the whole tests answer.
    const bool one_king_each = one_of(own_kings) && one_of(their_kings);
    const int own_king = std::countr_zero(own_kings | std::uint64_t{1} << 63);
    const int their_king = std::countr_zero(their_kings | std::uint64_t{1} << 63);
    const bool capture = !p.at(to).empty() || (pawn && entry.from_file != entry.to_file);
    const bool en_passant = pawn && entry.from_file != entry.to_file && p.at(to).empty();
    // Whether, the mover's king being unattacked before the move, a piece
    // of its kind moving from `square` to `to` leaves it attacked: only by
    // opening a slider's line to it, as long as that piece is not the king
    // and takes nothing en passant.
    const bool mover_known = known.mover && one_king_each;
    auto opens_own_line = [&](int square) { return line_opened(p, theirs & ~square_bit(to), own_king, square, to); };

    const std::uint64_t listing = listing_of_kind(p, side, kind, mine, to);
    char* out = san.chars.data();
    std::size_t n = 0;
    std::uint64_t named = ~std::uint64_t{0};  // the squares the SAN's from-part names
    if (pawn) {
        if (capture) {
            out[n++] = file_letter(entry.from_file);
            out[n++] = 'x';
            named = file_squares(entry.from_file);
        }
        out[n++] = file_letter(entry.to_file);
        out[n++] = rank_digit(entry.to_rank);
        if (entry.promotion != '\0') {
            out[n++] = '=';
            out[n++] = entry.promotion;
        }
    } else {
        out[n++] = moving.piece;
        bool others = false, same_file = false, same_rank = false;
        for (std::uint64_t c = listing & ~f; c != 0; c &= c - 1) {
            const int other = std::countr_zero(c);
            const int of = file_of(other) + 1, orank = rank_of(other) + 1;
            // Not a king (the king is alone of its kind here), nor a pawn.
            const bool legal = mover_known ? !opens_own_line(other)
                                           : entry_is_legal(replay, BoardEntry{of, orank, entry.to_file, entry.to_rank, '\0'});
            if (!legal) continue;
            others = true;
            same_file = same_file || of == entry.from_file;
            same_rank = same_rank || orank == entry.from_rank;
        }
        if (others) {
            if (!same_file) {
                out[n++] = file_letter(entry.from_file);
                named = file_squares(entry.from_file);
            } else if (!same_rank) {
                out[n++] = rank_digit(entry.from_rank);
                named = rank_squares(entry.from_rank);
            } else {
                out[n++] = file_letter(entry.from_file);
                out[n++] = rank_digit(entry.from_rank);
                named = 0;  // a square: read by another rule
            }
        }
        if (capture) out[n++] = 'x';
        out[n++] = file_letter(entry.to_file);
        out[n++] = rank_digit(entry.to_rank);
    }

    // The check, as move_gives_check has it: the piece lands as a queen
    // when a pawn reaches the first or the last rank without naming one. A
    // promotion short of those ranks, or a pawn reaching one without one
    // (neither numbered by a writer), is left to the whole test and proves
    // nothing of the king after: the board plays it as that test does not.
    const bool end_rank = rank_of(to) == 0 || rank_of(to) == 7;
    const bool odd_promotion = pawn && end_rank ? entry.promotion == '\0' : entry.promotion != '\0';
    bool check;
    if (known.other && one_king_each && !en_passant && !odd_promotion) {
        // The other king unattacked before: only the landed piece, or a
        // slider of the mover's whose line to that king ran through
        // `from`, reaches it after.
        const int landed = entry.promotion != '\0' ? piece_slot(entry.promotion) : kind;
        check = to != their_king && (lands_on_king(p, side, landed, from, to, their_king) ||
                                     line_opened(p, own & ~(f | square_bit(to)), their_king, from, to));
    } else {
        check = move_gives_check(p, from, to, entry.promotion);
    }
    if (check) {
        // Whether it mates is left to the caller that asks for it, who has
        // the board after the move.
        if (mate_unknown == nullptr) {
            Replay after = replay;
            play(after, entry);
            out[n++] = has_legal_move(after) ? '+' : '#';
        } else {
            out[n++] = '+';
        }
    }
    san.size = static_cast<std::uint8_t>(n);
    san.named = static_cast<std::uint8_t>(named == 0 ? 2 : named != ~std::uint64_t{0} ? 1 : 0);
    san.named_by = named != ~std::uint64_t{0} ? out[pawn ? 0 : 1] : '\0';
    san.castling = false;

    // The reader's own king test (move_leaves_king_attacked: pieces other
    // than pawns), and whether the mover's king is unattacked after the
    // move, pawns included.
    bool leaves_attacked, unattacked_after = false;
    if (mover_known && kind != king_slot && !en_passant) {
        leaves_attacked = opens_own_line(from);
        unattacked_after = !leaves_attacked;
    } else if (one_of(own_kings) && !en_passant) {
        const int king_after = kind == king_slot ? to : own_king;
        leaves_attacked = king_reached_after_plain_move(p, side, king_after, from, to);
        unattacked_after = !leaves_attacked && one_king_each &&
                           (pawn_takers(1 - side, king_after) & theirs & p.piece_set(pawn_slot) & ~square_bit(to)) == 0;
    } else {
        leaves_attacked = move_leaves_king_attacked(p, from, to, entry.promotion);
    }
    if (kings != nullptr) {
        kings->other = unattacked_after;
        kings->mover = !check && !odd_promotion && one_king_each && to != their_king;
    }
    if ((listing & named) == f && !leaves_attacked) {
        if (check && mate_unknown != nullptr) *mate_unknown = true;
        return;
    }
    const std::string text = readable_san(replay, entry, scratch);
    san.size = static_cast<std::uint8_t>(std::min(text.size(), san.chars.size()));
    std::memcpy(san.chars.data(), text.data(), san.size);
}

void split_players(std::string_view players, std::string& white, std::string& black) {
    const std::size_t at = players_split(players);
    white = std::string(players.substr(0, at));
    black = at == std::string_view::npos ? std::string() : std::string(players.substr(at + 3));
}

void split_source(std::string_view source, std::string& event, std::string& round) {
    const std::size_t at = source_split(source);
    event = std::string(source.substr(0, at));
    round = at == std::string_view::npos ? std::string() : std::string(source.substr(at + 2, source.size() - at - 3));
}

bool texts_split_back(std::string_view players, std::string_view source) {
    std::string white, black, event, round;
    split_players(players, white, black);
    split_source(source, event, round);
    if (!value_kept(white, NAME_FIELD) || !value_kept(black, NAME_FIELD) || !value_kept(event, EVENT_FIELD))
        return false;
    std::string again = white;
    // An empty Black adds no separator, so a text such as "Smith - " comes back as "Smith" and is
    // reported as not kept.
    if (!black.empty()) again += " - " + black;
    if (again.size() > TEXT_FIELD) again.resize(TEXT_FIELD);
    if (again != players) return false;
    std::string source_again = event;
    if (!round.empty()) source_again += " (" + round + ")";
    return source_again == source;
}

std::string game_pgn(const StoredGame& game, GameRecord& scratch) {
    Replay replay;
    start_replay(replay);
    std::string text, san;
    append_pgn(game, text, [&](std::size_t i) {
        san = readable_san(replay, game.moves[i].entry, scratch);
        play(replay, game.moves[i].entry);
        return std::string_view(san);
    });
    return text;
}

int dump_command(const std::vector<std::string>& args, const ReadBackOptions& options) {
    if (args.empty() || args.size() > 2 || args[0].empty() || (args.size() == 2 && args[1].empty())) {
        platform::report_error("vortak: --dump needs the name of a database and at most one output file");
        platform::report_error("Try 'vortak --help'.");
        return exit_wrong_call;
    }
    DatabaseFiles files;
    if (!open_database(name_database(files, args[0]))) return platform::exit_nothing_done;
    platform::FileOps ops;
    ops.plan_fault(options.faults);
    ops.inject_write_fault_after(options.write_budget);
    std::unique_ptr<OutputFile> file;
    const std::string out_name = args.size() == 2 ? args[1] : std::string();
    if (!out_name.empty()) {
        // Never one of the database's own files, by any name.
        for (const char* extension : {".CBF", ".CBI", ".III", ".CBF.part", ".CBI.part"}) {
            const std::string name = files.base + extension;
            if (same_place(out_name, name)) {
                platform::report_failure(out_name, "would replace " + platform::shown_name(name) + "; nothing was written");
                return platform::exit_nothing_done;
            }
        }
        file = std::make_unique<OutputFile>(ops, out_name);
        std::string reason;
        if (!file->open(options.force, reason)) {
            platform::report_failure(out_name, reason);
            return platform::exit_nothing_done;
        }
    }
    const int handle = file ? file->handle() : -1;
    Output out(ops, handle);
    // The progress goes to a terminal on standard output, when the dump
    // itself does not.
    const bool dump_on_screen = !file || platform::same_file_as(out_name, STDOUT_FILENO);
    ProgressLine progress(platform::console_is_terminal() && !dump_on_screen);
    DatabaseReader reader(files.index, files.games, [&](const Fault& fault) {
        out.flush();
        progress.clear();
        report_fault(files, fault);
    });
    progress.start(reader.games_listed());
    const int jobs = read_back_jobs(options);
    // A stop signal while a file is written ends the dump with the old file
    // left as it was.
    const bool catch_signals = file != nullptr;
    if (catch_signals) platform::catch_stop_signals();
    DumpTask task(files, out, progress, jobs, catch_signals);
    read_back(reader, jobs, task);
    progress.clear();
    const bool written = out.flush();
    const int signal = catch_signals ? platform::stop_signal() : 0;
    const bool in_place = file && file->in_place();
    std::string reason;
    if (!written || signal != 0) {
        if (file) file->discard();
    } else if (file && !file->finish(reason)) {
        file->discard();
    }
    if (catch_signals) platform::release_stop_signals();
    if (!written || !reason.empty()) {
        platform::report_failure(out_name, written ? reason : out.failure());
        return platform::exit_nothing_done;
    }
    if (signal != 0) {
        platform::report_failure(out_name, "stopped by signal " + std::to_string(signal) +
                                               (in_place ? "" : "; nothing was written"));
        return platform::exit_signal_base + signal;
    }
    if (reader.fault_count() > 0) {
        report_summary(files, reader);
        return exit_unsound_database;
    }
    return platform::exit_ok;
}

}  // namespace vortak
