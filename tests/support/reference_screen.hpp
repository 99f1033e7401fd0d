#pragma once

#include <vterm.h>

#include <string_view>

namespace qv {

// libvterm's own screen, set up as ours is (UTF-8, alternate screen, replies discarded): the
// reference our screen layer is compared with.
class ReferenceScreen {
public:
    ReferenceScreen(int rows, int cols) : m_vt(vterm_new(rows, cols)) {
        vterm_set_utf8(m_vt, 1);
        vterm_output_set_callback(
            m_vt, [](const char*, size_t, void*) {}, nullptr);
        m_screen = vterm_obtain_screen(m_vt);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~ReferenceScreen() { vterm_free(m_vt); }
    ReferenceScreen(const ReferenceScreen&) = delete;
    ReferenceScreen& operator=(const ReferenceScreen&) = delete;

    void feed(std::string_view b) { vterm_input_write(m_vt, b.data(), b.size()); }
    void resize(int rows, int cols) { vterm_set_size(m_vt, rows, cols); }
    VTermScreenCell cell(int r, int c) const {
        VTermScreenCell cell{};
        vterm_screen_get_cell(m_screen, VTermPos{r, c}, &cell);
        return cell;
    }

private:
    VTerm* m_vt;
    VTermScreen* m_screen;
};

} // namespace qv
