#include "backend/fen.h"

#include <cctype>
#include <charconv>
#include <vector>

#include "backend/move_gen.h"

namespace backend {

namespace {

// Splits at every single space: two spaces in a row give an empty field.
std::vector<std::string_view> splitFields(std::string_view input) {
    std::vector<std::string_view> fields;
    size_t start = 0;
    for (;;) {
        size_t end = input.find(' ', start);
        if (end == std::string_view::npos) {
            fields.push_back(input.substr(start));
            return fields;
        }
        fields.push_back(input.substr(start, end - start));
        start = end + 1;
    }
}

// Splits at runs of blanks, for text typed by a person or sent by a GUI.
std::vector<std::string_view> splitWords(std::string_view input) {
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < input.size()) {
        while (i < input.size() && (input[i] == ' ' || input[i] == '\t' || input[i] == '\r' || input[i] == '\n')) ++i;
        size_t start = i;
        while (i < input.size() && !(input[i] == ' ' || input[i] == '\t' || input[i] == '\r' || input[i] == '\n')) ++i;
        if (i > start) words.push_back(input.substr(start, i - start));
    }
    return words;
}

// The whole text as a decimal number; 0 when it is not one (so "37abc" is 0, not 37).
int64_t readNumber(std::string_view text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    return ec == std::errc() && ptr == end ? value : 0;
}

bool isPieceLetter(char c) { return c != 0 && std::string_view("pnbrqkPNBRQK").find(c) != std::string_view::npos; }

// Exactly 8 ranks of exactly 8 squares, piece letters and digits 1-8 only.
bool validPlacement(std::string_view placement) {
    int ranks = 1, files = 0;
    for (char c : placement) {
        if (c == '/') {
            if (files != 8) return false;
            ++ranks;
            files = 0;
        } else if (c >= '1' && c <= '8') {
            files += c - '0';
        } else if (isPieceLetter(c)) {
            ++files;
        } else {
            return false;
        }
        if (files > 8) return false;
    }
    return ranks == 8 && files == 8;
}

// Promotions can only turn pawns into extra pieces, so the pawns plus the pieces beyond the
// starting set never exceed eight. This also keeps every move list within 256 entries.
bool reachableMaterial(const Position& pos, int side) {
    auto count = [&](int type) { return PopCount(pos.Pieces[type] & pos.Colours[side]); };
    auto extra = [&](int type, int start) { return count(type) > start ? count(type) - start : 0; };
    const int pawns = count(Pawn);
    return pawns <= 8 && pawns + extra(Knight, 2) + extra(Bishop, 2) + extra(Rook, 2) + extra(Queen, 1) <= 8;
}

bool holds(const Position& pos, int type, int side, int square) {
    return (pos.Pieces[type] & pos.Colours[side] & (Bitboard{1} << square)) != 0;
}

}  // namespace

void insertPiece(Position& pos, char piece, Bitboard bit) {
    const int colour = (piece >= 'A' && piece <= 'Z') ? White : Black;
    pos.Colours[colour] |= bit;
    switch (std::tolower(static_cast<unsigned char>(piece))) {
        case 'p':
            pos.Pieces[Pawn] |= bit;
            break;
        case 'n':
            pos.Pieces[Knight] |= bit;
            break;
        case 'b':
            pos.Pieces[Bishop] |= bit;
            break;
        case 'r':
            pos.Pieces[Rook] |= bit;
            break;
        case 'q':
            pos.Pieces[Queen] |= bit;
            break;
        case 'k':
            pos.Pieces[King] |= bit;
            break;
        default:
            break;
    }
}

Position ParseFen(std::string_view input) {
    const std::vector<std::string_view> fields = splitFields(input);
    Position pos{};
    pos.Flags = 15;

    // Runs before the square masks exist, so square bits are computed here.
    int row = 7, file = 0;
    for (char c : fields[0]) {
        if (c == '/') {
            --row;
            file = 0;
        } else if (c >= '0' && c <= '9') {
            file += c - '0';
        } else {
            const int square = 8 * row + file;
            insertPiece(pos, c, square >= 0 && square < 64 ? Bitboard{1} << square : 0);
            ++file;
        }
    }

    pos.SideToMove = fields.size() > 1 && fields[1] == "w" ? White : Black;

    if (fields.size() > 2) {
        for (char c : fields[2]) {
            switch (c) {
                case 'K':
                    pos.Flags ^= WhiteKingSideLost;
                    break;
                case 'Q':
                    pos.Flags ^= WhiteQueenSideLost;
                    break;
                case 'k':
                    pos.Flags ^= BlackKingSideLost;
                    break;
                case 'q':
                    pos.Flags ^= BlackQueenSideLost;
                    break;
                default:
                    break;
            }
        }
    }

    if (fields.size() > 3 && fields[3] != "-" && fields[3].size() >= 2) {
        const int target =
            8 * (static_cast<unsigned char>(fields[3][1]) - 49) + (static_cast<unsigned char>(fields[3][0]) - 97);
        const int pawn = pos.SideToMove == White ? target - 8 : target + 8;
        // The key tables are indexed by it: anything off the board means no en-passant square.
        pos.EpSquare = pawn >= 0 && pawn < 64 ? pawn : 0;
    }

    if (fields.size() > 4) pos.FiftyMove = readNumber(fields[4]);

    HashPosition(pos);
    return pos;
}

std::pair<Position, std::string> ParseCheckedFen(std::string_view input) {
    auto refuse = [](const char* reason) { return std::pair<Position, std::string>{Position{}, reason}; };
    const std::vector<std::string_view> words = splitWords(input);
    if (words.size() < 3) return refuse("too few fields");
    if (!validPlacement(words[0])) return refuse("bad piece placement");
    if (words[1] != "w" && words[1] != "b") return refuse("bad side to move");

    // The pieces alone, to check the board before any rights are read.
    const Position board = ParseFen(std::string(words[0]) + " w - -");
    for (int side : {Black, White})
        if (PopCount(board.Pieces[King] & board.Colours[side]) != 1) return refuse("each side needs exactly one king");
    if (board.Pieces[Pawn] & (Rank1 | Rank8)) return refuse("pawn on the first or last rank");
    for (int side : {Black, White})
        if (!reachableMaterial(board, side)) return refuse("impossible material");

    // Rights whose king or rook has left its home square are dropped; repeated letters count once.
    std::string castling;
    struct Right {
        char letter;
        int side, kingSquare, rookSquare;
    };
    constexpr Right rights[4] = {{'K', White, 4, 7}, {'Q', White, 4, 0}, {'k', Black, 60, 63}, {'q', Black, 60, 56}};
    for (const Right& right : rights)
        if (words[2].find(right.letter) != std::string_view::npos && holds(board, King, right.side, right.kingSquare) &&
            holds(board, Rook, right.side, right.rookSquare))
            castling += right.letter;
    if (castling.empty()) castling = "-";

    // An en-passant target is kept only behind a pawn that can just have made a double step.
    const int stm = words[1] == "w" ? White : Black;
    std::string ep = "-";
    if (words.size() > 3 && words[3].size() == 2 && words[3][0] >= 'a' && words[3][0] <= 'h' &&
        words[3][1] == (stm == White ? '6' : '3')) {
        const int target = 8 * (words[3][1] - '1') + (words[3][0] - 'a');
        const int pawn = stm == White ? target - 8 : target + 8;
        const int origin = stm == White ? target + 8 : target - 8;
        const Bitboard occupied = board.Colours[Black] | board.Colours[White];
        if (holds(board, Pawn, stm ^ 1, pawn) && !(occupied & (Bitboard{1} << target)) &&
            !(occupied & (Bitboard{1} << origin)))
            ep = std::string(words[3]);
    }

    std::string fifty = "0";
    if (words.size() > 4 && words[4].size() <= 9 && words[4].find_first_not_of("0123456789") == std::string_view::npos)
        fifty = std::string(words[4]);

    const std::string cleaned = std::string(words[0]) + " " + std::string(words[1]) + " " + castling + " " + ep + " " +
                                fifty + " " + (words.size() > 5 ? std::string(words[5]) : std::string("1"));
    Position pos = ParseFen(cleaned);
    const int opp = stm ^ 1;
    if (IsSquareAttacked(pos, BitScan(pos.Colours[opp] & pos.Pieces[King]), stm))
        return refuse("side not to move is in check");
    return {pos, std::string()};
}

void initInitialPosition() { InitialPosition = ParseFen(StartFen); }
void hashInitialPosition() { HashPosition(InitialPosition); }

}  // namespace backend
