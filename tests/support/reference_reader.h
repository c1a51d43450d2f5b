// The PGN reader in its first, obvious form: every physical line copied
// byte by byte into a string, filtered into another, the movetext cut into
// tokens by plain loops. The reader in src/pgn/ reads in place and scans with
// tables; the differential tests hold it to this one, line by line, token by
// token and game by game.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/buffered_file.h"
#include "pgn/game_record.h"
#include "pgn/reader_state.h"
#include "rules/position.h"

namespace vortak::reference {

struct MovetextLine {
    std::string text;
    std::size_t start = 0;
    bool holds_bracket = false;
    bool stopped_at_tag = false;
    std::uint64_t line_number = 0;

    std::string_view view() const { return std::string_view(text).substr(start); }
    bool empty() const { return start >= text.size(); }
    void assign(std::string_view line);
};

// The reader's state as the first reader kept it: the same fields as
// vortak::ReaderState, with its own working texts.
struct ReaderState {
    ReaderMode reader_mode = ReaderMode::tag_mode;
    bool in_comment = false;
    bool rest_of_line = false;
    std::int16_t variation_depth = 0;
    std::string held_line;
    bool have_held_line = false;
    std::uint64_t held_line_number = 0;
    std::uint64_t line_breaks = 0;
    bool after_cr = false;
    std::uint64_t line_number = 0;
    ReadSite site = ReadSite::tag_start;
    std::string pending_line;
    std::uint64_t pending_line_number = 0;
    std::uint16_t dropped = 0;
    std::string raw;
    std::string tag_line;
    MovetextLine movetext;
};

bool read_physical_line(ReaderState& state, BufferedReader& reader, std::string& raw);
void hold_physical_line(ReaderState& state, std::string_view raw);
void filter_line(ReaderState& state, std::string_view raw, ReaderMode mode, std::string& line);
bool is_whole_tag_pair(std::string_view raw);
bool opens_with_bracket(std::string_view raw);
bool read_line(ReaderState& state, BufferedReader& reader, std::string& line, bool stop_at_bracket_line = false);

bool is_result(std::string_view text);
bool is_move_token(std::string_view token);
std::string_view first_token(ReaderState& state, BufferedReader& reader, MovetextLine& line);
std::string_view take_token(ReaderState& state, BufferedReader& reader, MovetextLine& line);
void read_movetext(ReaderState& state, BufferedReader& reader, GameRecord& game, Position& position);
void read_game(ReaderState& state, BufferedReader& reader, GameRecord& game);

int tag_index(std::string_view upper_name);
bool is_first_tag_line(std::string_view line);
void handle_tag_line(std::string_view line, GameRecord& game);
void build_derived_texts(GameRecord& game);
void read_tag_section(ReaderState& state, BufferedReader& reader, GameRecord& game);

}  // namespace vortak::reference
