/*
 * Has the chosen backend summarise one terminal's recent output in a single request without tools,
 * then writes the reply to a note. The backend is checked first, so with no provider even an
 * unknown terminal name gets the no-provider error. For terminal "build", the reply is written
 * through notes().write under the note name "Quory: build".
 */
#include <orchestrator/summary.hpp>

#include <orchestrator/chat_loop.hpp>
#include <orchestrator/state.hpp>
#include <orchestrator/texts.hpp>
#include <orchestrator/tools.hpp>

#include <workspace/notes.hpp>

namespace qv {

Result<json> summarize_terminal(OrchestratorState& state, const std::string& terminal_name) {
    auto backend = chat_backend(state, quory_texts::kSummaryModel);
    if (!backend.ok()) return err(backend.error());

    auto scrollback = scrollback_of_terminal(state, terminal_name);
    // The prefix ends in an opening quote, which is closed here.
    if (!scrollback) return err(quory_texts::kNoTerminalPrefix + terminal_name + "'");
    // Only the last 32768 bytes of scrollback go in, cut by scrollback_tail at a character
    // boundary.
    std::string request = quory_texts::kSummaryRequestPrefix + terminal_name +
                          quory_texts::kSummaryRequestSuffix + scrollback_tail(*scrollback);

    auto reply = (*backend)->chat(quory_texts::kSummarySystemPrompt,
                                  {{"user", json(std::move(request))}}, {});
    if (!reply.ok()) return err(reply.error());

    std::string note_name = quory_texts::kSummaryNotePrefix + terminal_name;
    auto written = state.notes().write(note_name, reply->text);
    if (!written.ok()) return err(quory_texts::kNoteNotWrittenPrefix + written.error());
    return json{{"note_name", note_name}};
}

} // namespace qv
