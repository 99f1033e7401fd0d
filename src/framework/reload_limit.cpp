/*
 * Counts ends of the page's web process to decide whether to load the page again, and builds the
 * log line and the fallback page used once the limit stops the reloads.
 */
#include <framework/reload_limit.hpp>

namespace qv {

CrashReloads::Decision CrashReloads::on_end(std::int64_t now_us) {
    // A row resets when this end comes a minute or more after the last reload; on the first end
    // there is nothing to reset yet.
    if (m_ends > 0 && now_us - m_last_reload >= kResetUs) m_reloads = m_ends = 0;
    ++m_ends;
    // With kMaxReloads at 3, ends at 0 s, 10 s and 20 s reload, and one at 30 s is refused with
    // ends 4. A refusal leaves m_last_reload alone, so an end at 85 s (65 s after the 20 s reload)
    // starts a new row and reloads.
    if (m_reloads >= kMaxReloads) return {false, m_ends};
    ++m_reloads;
    m_last_reload = now_us;
    return {true, m_ends};
}

std::string reload_limit_log(const char* how, int ends) {
    return std::string("[Quorvane] the page's web process ") + how + " again: it ended " +
           std::to_string(ends) +
           " times in a row, each within a minute of its load; not loading the page again by "
           "itself, the window offers to load it\n";
}

// location.replace swaps the error page out of the history, so going back afterwards does not
// return to it.
std::string reload_limit_page(int ends, const std::string& start_url) {
    // Plain text and our own start address only: nothing in it comes from outside.
    return R"(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>Quorvane</title>
<style>
  :root { color-scheme: dark light; --bg: #0d0d0f; --panel: #161618; --border: #2e2e35;
    --text: #ededef; --dim: #8c8c94; --accent: #ff2d78; }
  @media (prefers-color-scheme: light) {
    :root { --bg: #f4f4f6; --panel: #ffffff; --border: #d3d3da; --text: #1b1b1f; --dim: #6a6a74; }
  }
  html, body { height: 100%; margin: 0; }
  body { display: grid; place-items: center; background: var(--bg); color: var(--text);
    font: 14px/1.5 -apple-system, 'SF Pro Text', Inter, system-ui, sans-serif; }
  main { max-width: 460px; padding: 28px 32px; background: var(--panel);
    border: 1px solid var(--border); border-radius: 14px; }
  h1 { margin: 0 0 10px; font-size: 18px; font-weight: 600; }
  p { margin: 0 0 20px; color: var(--dim); }
  button { font: inherit; font-weight: 600; color: #fff; background: var(--accent); border: 0;
    border-radius: 8px; padding: 8px 16px; cursor: pointer; }
  button:focus-visible { outline: 2px solid var(--text); outline-offset: 2px; }
</style></head>
<body><main role="alert">
  <h1>The window's page stopped working</h1>
  <p>Its web process ended )" +
           std::to_string(ends) +
           R"( times in a row, each soon after it was loaded, so it is not loaded again by itself.
  Your terminals are still running: loading the page again shows them again.</p>
  <button id="load" type="button" autofocus>Load the page again</button>
</main>
<script>
  document.getElementById('load').addEventListener('click', () => location.replace(')" +
           start_url + R"('));
</script></body></html>
)";
}

} // namespace qv
