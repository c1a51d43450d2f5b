// The three ways in which both move generators add destinations of the
// piece on one square: a single square, a promotion group, and a slide.
// Each hands entries to the sink as (file, rank, promotion letter or 0) and
// answers false once the sink has asked to stop.
#pragma once
#include "rules/position.h"

namespace vortak {

template <class Sink>
struct Destinations {
    const Position& pos;
    int f;
    int r;
    char colour;  // of the moving piece
    Sink& sink;

    // An entry when the piece may land on the square.
    bool single(int t, int u) { return !may_move_to(pos, f, r, t, u) || sink(t, u, '\0'); }

    // The four entries Q, R, B, N of a pawn reaching the last rank.
    bool promotion_group(int t, int u) {
        if (!may_move_to(pos, f, r, t, u)) return true;
        return sink(t, u, 'Q') && sink(t, u, 'R') && sink(t, u, 'B') && sink(t, u, 'N');
    }

    // Over empty squares, up to and including the first piece of the other
    // side, before a piece of the mover's side or the edge.
    bool slide(int a, int b) {
        for (int k = 1; may_move_to(pos, f, r, f + k * a, r + k * b); ++k) {
            if (!sink(f + k * a, r + k * b, '\0')) return false;
            const char c = pos.at(f + k * a, r + k * b).colour;
            if (c != '.' && c != colour) return true;
        }
        return true;
    }

    bool singles(const int (*steps)[2], int count) {
        for (int i = 0; i < count; ++i)
            if (!single(f + steps[i][0], r + steps[i][1])) return false;
        return true;
    }

    bool slides(const int (*directions)[2], int count) {
        for (int i = 0; i < count; ++i)
            if (!slide(directions[i][0], directions[i][1])) return false;
        return true;
    }
};

}  // namespace vortak
