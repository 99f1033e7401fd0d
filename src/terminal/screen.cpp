#include <terminal/screen.hpp>

#include <terminal/pty_state.hpp>

#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace qv {

// libvterm allocates (and zeroes) a buffer for every glyph it prints. Small blocks come from
// per-size free lists instead of malloc; each still arrives zeroed, as libvterm relies on.
class VtermPool {
public:
    ~VtermPool() {
        for (void* block : m_blocks)
            std::free(block);
    }

    static void* alloc(size_t size, void* self) { return static_cast<VtermPool*>(self)->get(size); }
    static void release(void* ptr, void* self) { static_cast<VtermPool*>(self)->put(ptr); }

private:
    static constexpr std::size_t kHeader = 16; // keeps the payload 16-byte aligned
    static constexpr std::size_t kClasses = 7; // payloads of 16 .. 1024 bytes
    static constexpr std::uint8_t kLarge = 0xFF;
    static constexpr std::size_t kBlock = 64 * 1024;

    struct Free {
        Free* next;
    };

    static std::size_t class_size(std::size_t cls) { return std::size_t{16} << cls; }

    void* get(std::size_t size) {
        std::size_t cls = 0;
        while (cls < kClasses && class_size(cls) < size)
            ++cls;
        unsigned char* raw;
        if (cls == kClasses) {
            raw = static_cast<unsigned char*>(std::calloc(1, kHeader + size));
            if (!raw) return nullptr;
            raw[0] = kLarge;
            return raw + kHeader;
        }
        if (Free* f = m_free[cls]) {
            m_free[cls] = f->next;
            raw = reinterpret_cast<unsigned char*>(f);
        } else {
            const std::size_t need = kHeader + class_size(cls);
            if (m_left < need) {
                void* block = std::malloc(kBlock);
                if (!block) return nullptr;
                m_blocks.push_back(block);
                m_next = static_cast<unsigned char*>(block);
                m_left = kBlock;
            }
            raw = m_next;
            m_next += need;
            m_left -= need;
        }
        raw[0] = static_cast<unsigned char>(cls);
        std::memset(raw + kHeader, 0, size);
        return raw + kHeader;
    }

    void put(void* ptr) {
        if (!ptr) return;
        unsigned char* raw = static_cast<unsigned char*>(ptr) - kHeader;
        if (raw[0] == kLarge) {
            std::free(raw);
            return;
        }
        auto* f = reinterpret_cast<Free*>(raw);
        std::size_t cls = raw[0];
        f->next = m_free[cls];
        m_free[cls] = f;
    }

    Free* m_free[kClasses] = {};
    std::vector<void*> m_blocks;
    unsigned char* m_next = nullptr;
    std::size_t m_left = 0;
};

namespace {

int clamp_rows(int rows) {
    return std::clamp(rows, 1, kMaxScreenRows);
}
int clamp_cols(int cols) {
    return std::clamp(cols, 1, kMaxScreenCols);
}

void blank_row(ScreenRow& row) {
    std::fill(row.cells.begin(), row.cells.begin() + row.used, Cell{});
    row.used = 0;
    row.wrapped = false;
}

// Replies to terminal queries are the front end's business; drop libvterm's.
void discard_output(const char*, size_t, void*) {}

// libvterm sizes its per-run code point buffer by all the input left in the write, and zeroes
// it: feeding a 4 KiB chunk whole costs it hundreds of kilobytes of zeroing. Pieces of at most
// this size, cut only before an ASCII byte (never inside a UTF-8 sequence), keep that small.
constexpr std::size_t kFeedPiece = 256;

} // namespace

struct Screen::Callbacks {
    static Screen& self(void* user) { return *static_cast<Screen*>(user); }

    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        Screen& s = self(user);
        if (pos.row < 0 || pos.row >= s.m_rows || pos.col < 0 || pos.col >= s.m_cols) return 1;
        Buffer& buf = s.buffer();
        ScreenRow& row = buf.at(pos.row);
        Cell* cells = row.cells.data();
        const int width = std::max(1, info->width);
        const int end = std::min(pos.col + width, s.m_cols);

        // Overwriting half of a wide character leaves no half-character behind.
        if (cells[pos.col].wide_continuation && pos.col > 0) cells[pos.col - 1] = Cell{};
        if (end < s.m_cols && cells[end].wide_continuation) cells[end] = Cell{};

        Cell& cell = cells[pos.col];
        int i = 0;
        for (; i < kMaxCellChars && info->chars[i]; ++i)
            cell.chars[i] = info->chars[i];
        for (; i < kMaxCellChars && cell.chars[i]; ++i)
            cell.chars[i] = 0;
        cell.fg = s.m_pen_fg;
        cell.wide_continuation = false;
        for (int k = pos.col + 1; k < end; ++k) {
            cells[k] = Cell{};
            cells[k].fg = s.m_pen_fg;
            cells[k].wide_continuation = true;
        }
        if (end > row.used) row.used = end;

        // A glyph at the start of the row below the last one, with no cursor movement in
        // between, got there by autowrap: the row above runs on into this one.
        if (s.m_glyph_pending && pos.col == 0 && pos.row == s.m_glyph_row + 1)
            buf.at(s.m_glyph_row).wrapped = true;
        s.m_expect_row = pos.row;
        if (pos.col + width >= s.m_cols) {
            row.wrapped = false; // set again if the next glyph wraps
            s.m_expect_col = pos.col;
        } else {
            s.m_expect_col = pos.col + width;
        }
        s.m_glyph_pending = true;
        s.m_glyph_row = pos.row;
        return 1;
    }

    static int movecursor(VTermPos pos, VTermPos, int, void* user) {
        Screen& s = self(user);
        if (s.m_glyph_pending && (pos.row != s.m_expect_row || pos.col != s.m_expect_col))
            s.m_glyph_pending = false;
        return 1;
    }

    // Copies a rectangle from `src` to `dst` through a temporary (the two may overlap);
    // cells whose source lies outside the screen become blank.
    static void copy_rect(Screen& s, int dst_row, int dst_col, int src_row, int src_col, int h,
                          int w) {
        Buffer& buf = s.buffer();
        if (h <= 0 || w <= 0) return;
        std::vector<Cell> copy(static_cast<std::size_t>(h) * static_cast<std::size_t>(w));
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c) {
                int sr = src_row + r, sc = src_col + c;
                if (sr >= 0 && sr < s.m_rows && sc >= 0 && sc < s.m_cols)
                    copy[static_cast<std::size_t>(r * w + c)] =
                        buf.at(sr).cells[static_cast<std::size_t>(sc)];
            }
        for (int r = 0; r < h; ++r) {
            int dr = dst_row + r;
            if (dr < 0 || dr >= s.m_rows) continue;
            ScreenRow& row = buf.at(dr);
            for (int c = 0; c < w; ++c) {
                int dc = dst_col + c;
                if (dc >= 0 && dc < s.m_cols)
                    row.cells[static_cast<std::size_t>(dc)] =
                        copy[static_cast<std::size_t>(r * w + c)];
            }
            row.used = s.m_cols; // conservative: a moved cell may land anywhere in the row
        }
    }

    static void blank_rect(Screen& s, int r0, int r1, int c0, int c1) {
        Buffer& buf = s.buffer();
        r0 = std::max(r0, 0);
        r1 = std::min(r1, s.m_rows);
        c0 = std::max(c0, 0);
        c1 = std::min(c1, s.m_cols);
        if (c1 <= c0) return;
        for (int r = r0; r < r1; ++r) {
            ScreenRow& row = buf.at(r);
            if (c0 < row.used) {
                std::fill(row.cells.begin() + c0, row.cells.begin() + std::min(c1, row.used),
                          Cell{});
                if (c1 >= row.used) row.used = c0;
            }
            // A row whose end was erased no longer runs on into the next.
            if (c1 == s.m_cols) row.wrapped = false;
        }
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        Screen& s = self(user);
        Buffer& buf = s.buffer();
        rect.start_row = std::max(rect.start_row, 0);
        rect.end_row = std::min(rect.end_row, s.m_rows);
        rect.start_col = std::max(rect.start_col, 0);
        rect.end_col = std::min(rect.end_col, s.m_cols);
        const int h = rect.end_row - rect.start_row;
        const int w = rect.end_col - rect.start_col;
        if (h <= 0 || w <= 0) return 1;

        if (rightward == 0 && rect.start_col == 0 && rect.end_col == s.m_cols) {
            // Whole rows: rotate their indices, so a line feed costs one blank row.
            auto first = buf.order.begin() + rect.start_row;
            auto last = buf.order.begin() + rect.end_row;
            const int n = std::min(std::abs(downward), h);
            if (downward > 0) {
                std::rotate(first, first + n, last);
                for (int r = rect.end_row - n; r < rect.end_row; ++r)
                    blank_row(buf.at(r));
            } else if (downward < 0) {
                std::rotate(first, last - n, last);
                for (int r = rect.start_row; r < rect.start_row + n; ++r)
                    blank_row(buf.at(r));
            }
            if (s.m_glyph_pending && s.m_glyph_row >= rect.start_row &&
                s.m_glyph_row < rect.end_row) {
                s.m_glyph_row -= downward;
                if (s.m_glyph_row < rect.start_row || s.m_glyph_row >= rect.end_row)
                    s.m_glyph_pending = false;
            }
            return 1;
        }
        // Part of the width (insert or delete characters, side margins): move the cells.
        copy_rect(s, rect.start_row, rect.start_col, rect.start_row + downward,
                  rect.start_col + rightward, h, w);
        // What moved in from outside the rectangle is blank.
        if (downward > 0)
            blank_rect(s, rect.end_row - std::min(downward, h), rect.end_row, rect.start_col,
                       rect.end_col);
        else if (downward < 0)
            blank_rect(s, rect.start_row, rect.start_row + std::min(-downward, h), rect.start_col,
                       rect.end_col);
        if (rightward > 0)
            blank_rect(s, rect.start_row, rect.end_row, rect.end_col - std::min(rightward, w),
                       rect.end_col);
        else if (rightward < 0)
            blank_rect(s, rect.start_row, rect.end_row, rect.start_col,
                       rect.start_col + std::min(-rightward, w));
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        Screen& s = self(user);
        copy_rect(s, dest.start_row, dest.start_col, src.start_row, src.start_col,
                  std::min(dest.end_row - dest.start_row, src.end_row - src.start_row),
                  std::min(dest.end_col - dest.start_col, src.end_col - src.start_col));
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        blank_rect(self(user), rect.start_row, rect.end_row, rect.start_col, rect.end_col);
        return 1;
    }

    static int initpen(void* user) {
        self(user).m_pen_fg = CellColor{};
        return 1;
    }

    static int setpenattr(VTermAttr attr, VTermValue* val, void* user) {
        if (attr != VTERM_ATTR_FOREGROUND) return 1;
        CellColor fg;
        const VTermColor& c = val->color;
        // The default-colour flag first: libvterm also fills in an index or RGB value for it.
        if (VTERM_COLOR_IS_DEFAULT_FG(&c)) {
            fg.kind = CellColor::Kind::Default;
        } else if (VTERM_COLOR_IS_INDEXED(&c)) {
            fg.kind = CellColor::Kind::Indexed;
            fg.index = c.indexed.idx;
        } else {
            fg.kind = CellColor::Kind::Rgb;
            fg.r = c.rgb.red;
            fg.g = c.rgb.green;
            fg.b = c.rgb.blue;
        }
        self(user).m_pen_fg = fg;
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* val, void* user) {
        Screen& s = self(user);
        if (prop == VTERM_PROP_ALTSCREEN) {
            bool on = val->boolean != 0;
            if (on && !s.m_alt_active) s.clear_rows(s.m_alt);
            s.m_alt_active = on;
            s.m_glyph_pending = false;
        }
        return 1; // accepted, so libvterm keeps the property (the alternate screen included)
    }

    static int bell(void*) { return 1; }

    static int resize(int rows, int cols, VTermPos* delta, void* user) {
        Screen& s = self(user);
        VTermPos cursor{};
        vterm_state_get_cursorpos(vterm_obtain_state(s.m_vt), &cursor);
        // Keep the cursor's row on screen when rows go: drop rows from the top.
        int drop = rows < s.m_rows ? std::max(0, cursor.row - (rows - 1)) : 0;
        s.resize_buffer(s.m_main, rows, cols, s.m_alt_active ? 0 : drop);
        s.resize_buffer(s.m_alt, rows, cols, s.m_alt_active ? drop : 0);
        if (delta) delta->row -= drop;
        s.m_rows = rows;
        s.m_cols = cols;
        s.m_glyph_pending = false;
        return 1;
    }

    // A line turned double-width shows only its left half: the right half is cleared.
    static int setlineinfo(int row, const VTermLineInfo* now, const VTermLineInfo* before,
                           void* user) {
        Screen& s = self(user);
        if (now->doublewidth &&
            (now->doublewidth != before->doublewidth || now->doubleheight != before->doubleheight))
            blank_rect(s, row, row + 1, s.m_cols / 2, s.m_cols);
        return 1;
    }
};

namespace {
const VTermStateCallbacks kStateCallbacks = {
    Screen::Callbacks::putglyph,   Screen::Callbacks::movecursor,  Screen::Callbacks::scrollrect,
    Screen::Callbacks::moverect,   Screen::Callbacks::erase,       Screen::Callbacks::initpen,
    Screen::Callbacks::setpenattr, Screen::Callbacks::settermprop, Screen::Callbacks::bell,
    Screen::Callbacks::resize,     Screen::Callbacks::setlineinfo,
};
} // namespace

Screen::Screen(int rows, int cols) : m_rows(clamp_rows(rows)), m_cols(clamp_cols(cols)) {
    resize_buffer(m_main, m_rows, m_cols, 0);
    resize_buffer(m_alt, m_rows, m_cols, 0);
    m_pool = std::make_unique<VtermPool>();
    // libvterm keeps the pointer to these functions, not a copy.
    static VTermAllocatorFunctions alloc{VtermPool::alloc, VtermPool::release};
    m_vt = vterm_new_with_allocator(m_rows, m_cols, &alloc, m_pool.get());
    vterm_set_utf8(m_vt, 1);
    vterm_output_set_callback(m_vt, discard_output, nullptr);
    VTermState* state = vterm_obtain_state(m_vt);
    vterm_state_set_callbacks(state, &kStateCallbacks, this);
    vterm_state_reset(state, 1);
}

Screen::~Screen() {
    if (m_vt) vterm_free(m_vt);
}

void Screen::feed_vterm(std::string_view bytes) {
    bytes = m_csi_guard.filter(bytes, m_guarded);
    for (unsigned char c : bytes)
        mirror(c);
    while (!bytes.empty()) {
        std::size_t n = std::min(bytes.size(), kFeedPiece);
        if (n < bytes.size()) {
            std::size_t cut = n;
            // Before an ASCII byte that follows an ASCII byte: a broken UTF-8 sequence split
            // off from the byte that ends it would decode differently.
            while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) >= 0x80 ||
                               static_cast<unsigned char>(bytes[cut - 1]) >= 0x80))
                --cut;
            if (cut == 0) { // no ASCII byte: cut before a lead byte instead
                cut = n;
                while (cut > 0 && (static_cast<unsigned char>(bytes[cut]) & 0xC0) == 0x80)
                    --cut;
            }
            n = cut > 0 ? cut : n;
        }
        vterm_input_write(m_vt, bytes.data(), n);
        bytes.remove_prefix(n);
    }
}

void Screen::reset_modes() {
    m_insert = false;
    m_origin = false;
    m_g0_ascii = true;
    m_gl = 0;
    m_single_shift = false;
}

bool Screen::shortcut_allowed() const {
    return m_parse == Parse::Normal && m_text_clean && !m_insert && !m_origin && m_g0_ascii &&
           m_gl == 0 && !m_single_shift && !m_odd_lines;
}

// Follows libvterm's parser byte by byte (same states, same rules for C0 controls, CAN/SUB,
// ESC, strings and CSI), tracking only what decides where a printable byte goes.
void Screen::mirror(unsigned char c) {
    if (c == 0x00 || c == 0x7f) return;
    if (c == 0x18 || c == 0x1a) {
        m_parse = Parse::Normal;
        return;
    }
    if (c == 0x1b) {
        m_seq.clear();
        m_parse = m_parse == Parse::String ? Parse::StringEsc : Parse::Esc;
        return;
    }
    if (c == 0x07 && m_parse == Parse::String) {
        m_parse = Parse::Normal;
        return;
    }
    if (c < 0x20) {
        if (c == 0x0e) m_gl = 1; // SO
        if (c == 0x0f) m_gl = 0; // SI
        return;
    }
    switch (m_parse) {
    case Parse::StringEsc:
        if (c == 0x5c) {
            m_parse = Parse::Normal;
            return;
        }
        m_parse = Parse::Esc;
        [[fallthrough]];
    case Parse::Esc:
        if (c == 0x50 || c == 0x5d) {
            m_parse = Parse::String;
        } else if (c == 0x5b) {
            m_seq.clear();
            m_parse = Parse::CsiLeader;
        } else if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
        } else if (m_seq.empty() && c >= 0x40 && c < 0x60) {
            if (c == 'N' || c == 'O') m_single_shift = true; // SS2, SS3
            m_parse = Parse::Normal;
        } else if (c >= 0x30 && c < 0x7f) {
            if (m_seq.empty()) {
                if (c == 'c') reset_modes();                       // RIS
                if (c == 'n' || c == 'o') m_gl = c == 'n' ? 2 : 3; // LS2, LS3
            } else if (m_seq == "(") {
                m_g0_ascii = c == 'B';
            } else if (m_seq == "#") {
                m_odd_lines = true;
            }
            m_parse = Parse::Normal;
        }
        return;
    case Parse::CsiLeader:
        if (c >= 0x3c && c <= 0x3f) {
            m_seq.push_back(static_cast<char>(c));
            return;
        }
        m_parse = Parse::CsiArgs;
        [[fallthrough]];
    case Parse::CsiArgs:
        if ((c >= '0' && c <= '9') || c == ':' || c == ';') {
            m_seq.push_back(static_cast<char>(c));
            return;
        }
        m_parse = Parse::CsiIntermed;
        [[fallthrough]];
    case Parse::CsiIntermed:
        if (c >= 0x20 && c <= 0x2f) {
            m_seq.push_back(static_cast<char>(c));
            return;
        }
        if (c >= 0x40 && c <= 0x7e) mirror_csi_end(c);
        m_parse = Parse::Normal;
        return;
    case Parse::String:
        return;
    case Parse::Normal:
        // Clean again only once a sequence is complete; anything odd stays unclean until an
        // ASCII byte has gone through libvterm's decoder.
        if (c < 0x80) {
            m_utf8_left = 0;
            m_text_clean = true;
        } else if (c >= 0xC2 && c <= 0xF4) {
            m_utf8_left = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : 1;
            m_text_clean = false;
        } else if (c <= 0xBF && m_utf8_left > 0) {
            m_text_clean = --m_utf8_left == 0;
        } else {
            m_utf8_left = 0;
            m_text_clean = false;
        }
        m_single_shift = false;
        return;
    }
}

void Screen::mirror_csi_end(unsigned char final) {
    const bool dec = !m_seq.empty() && m_seq[0] == '?';
    const bool plain = m_seq.empty() || (m_seq[0] >= '0' && m_seq[0] <= ';');
    if ((final == 'h' || final == 'l') && (plain || dec)) {
        std::size_t i = dec ? 1 : 0;
        while (i <= m_seq.size()) {
            std::size_t end = m_seq.find_first_of(";:", i);
            if (end == std::string::npos) end = m_seq.size();
            std::string_view arg = std::string_view(m_seq).substr(i, end - i);
            if (!dec && arg == "4") m_insert = final == 'h';
            if (dec && arg == "6") m_origin = final == 'h';
            i = end + 1;
        }
    }
    // libvterm 0.1.4 leaves every mode as it is on a soft reset (CSI ! p): so does the mirror.
}

void Screen::feed(std::string_view bytes) {
    // Shortest run worth writing straight into the grid: it costs a cursor move through
    // libvterm, about as much as a few characters.
    constexpr std::size_t kMinRun = 3;
    std::size_t done = 0; // bytes up to here have gone to libvterm or into the grid
    std::size_t i = 0;
    const std::size_t n = bytes.size();
    while (i < n) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x20 || c > 0x7e) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < n && static_cast<unsigned char>(bytes[j]) >= 0x20 &&
               static_cast<unsigned char>(bytes[j]) <= 0x7e)
            ++j;
        // Too short, or right behind a non-ASCII byte, where libvterm must see both together.
        if (j - i < kMinRun || (i > 0 && static_cast<unsigned char>(bytes[i - 1]) >= 0x80)) {
            i = j;
            continue;
        }
        // Bring libvterm (and the mirror) up to the run's start, then decide.
        feed_vterm(bytes.substr(done, i - done));
        done = i;
        while (i < j && j - i >= kMinRun && shortcut_allowed()) {
            VTermPos pos{};
            vterm_state_get_cursorpos(vterm_obtain_state(m_vt), &pos);
            // Stay clear of the last two columns, where libvterm's pending wrap lives.
            const int room = m_cols - 2 - pos.col;
            if (room < static_cast<int>(kMinRun)) break;
            const std::size_t k = std::min<std::size_t>(j - i, static_cast<std::size_t>(room));
            uint32_t chars[2] = {0, 0};
            VTermGlyphInfo info{};
            info.chars = chars;
            info.width = 1;
            for (std::size_t t = 0; t + 1 < k; ++t) {
                chars[0] = static_cast<unsigned char>(bytes[i + t]);
                Callbacks::putglyph(&info, VTermPos{pos.row, pos.col + static_cast<int>(t)}, this);
            }
            // The cursor moves on through libvterm, and the run's last character goes through
            // it too, so its own state (cursor, combining, pending wrap) stays exact.
            char move[32];
            int len = std::snprintf(move, sizeof move, "\x1b[%d;%dH", pos.row + 1,
                                    pos.col + static_cast<int>(k));
            vterm_input_write(m_vt, move, static_cast<std::size_t>(len));
            vterm_input_write(m_vt, bytes.data() + i + k - 1, 1);
            mirror(static_cast<unsigned char>(bytes[i + k - 1]));
            i += k;
            done = i;
        }
        i = std::max(i, done);
        if (i < j) i = j; // the rest of the run goes to libvterm with what follows
    }
    feed_vterm(bytes.substr(done));
}

void Screen::resize(int rows, int cols) {
    rows = clamp_rows(rows);
    cols = clamp_cols(cols);
    if (rows == m_rows && cols == m_cols) return;
    vterm_set_size(m_vt, rows, cols);
}

void Screen::clear_rows(Buffer& buffer) {
    for (auto& r : buffer.rows)
        blank_row(r);
}

void Screen::resize_buffer(Buffer& buffer, int new_rows, int new_cols, int drop_top) {
    // Lay the rows out in screen order again, then cut or extend them.
    std::vector<ScreenRow> rows;
    rows.reserve(static_cast<std::size_t>(new_rows));
    const int have = static_cast<int>(buffer.order.size());
    for (int r = std::max(drop_top, 0); r < have && static_cast<int>(rows.size()) < new_rows; ++r)
        rows.push_back(std::move(buffer.at(r)));
    rows.resize(static_cast<std::size_t>(new_rows));
    const bool cols_changed = !buffer.rows.empty() && new_cols != m_cols;
    for (auto& r : rows) {
        r.cells.resize(static_cast<std::size_t>(new_cols), Cell{});
        r.used = std::min(r.used, new_cols);
        // Without reflow, a row no longer runs on into the next once the width changes.
        if (cols_changed) r.wrapped = false;
    }
    buffer.rows = std::move(rows);
    buffer.order.resize(static_cast<std::size_t>(new_rows));
    for (int r = 0; r < new_rows; ++r)
        buffer.order[static_cast<std::size_t>(r)] = static_cast<std::uint16_t>(r);
}

} // namespace qv
