/*
 * The constants are used as follows: the prompts by run_chat and summarize_terminal, the error
 * prefixes with a detail appended by send_for_json or summarize_terminal, and the two model names
 * by chat_backend, which only the Claude backend uses.
 */
#pragma once

// The assistant's fixed texts for the user and the model, byte for byte. The tools' English
// descriptions stay beside their definitions in tools.cpp.

namespace qv::quory_texts {

// Sent as the system prompt on every round of run_chat. It tells the model to list terminals and
// notes with the tools before answering, and to answer in German.
inline constexpr const char* kChatSystemPrompt =
    "Du bist Quory, die Orchestrator-KI von Quorvane — einem Canvas aus Terminals (laufende "
    "Coding-Agents/Shells) und geteilten Sticky Notes. Du weißt über die laufenden Terminals und "
    "Notizen Bescheid und hilfst dem Nutzer, sie zu überblicken: Buffer zusammenfassen, Notizen "
    "lesen/schreiben, Fortschritt einordnen. Nutze die Tools, um den aktuellen Zustand zu "
    "ermitteln, BEVOR du antwortest — rate nie Namen, sondern liste die Terminals/Notizen erst "
    "auf. Antworte knapp und sachlich auf Deutsch.";

// The only instruction for summaries, which are requested without tools.
inline constexpr const char* kSummarySystemPrompt =
    "Du bist Quory, die Orchestrator-KI von Quorvane. Fasse den Terminal-Output knapp und sachlich "
    "auf Deutsch zusammen: Was tut der Agent/die Shell gerade, welche Ergebnisse oder Fehler gibt "
    "es, was steht als Nächstes an? Maximal ein kurzer Absatz plus optional eine Stichpunktliste. "
    "Keine Einleitung wie 'Hier ist die Zusammenfassung'.";

// Returned whenever chat_backend has nothing to build: provider None, or Claude with no usable
// key.
inline constexpr const char* kNoProvider =
    "Quory: Kein LLM-Provider konfiguriert. Setze ANTHROPIC_API_KEY oder starte Ollama (erwartet "
    "auf 127.0.0.1:11434).";
inline constexpr const char* kToolLoopLimit =
    "Quory: Tool-Schleifen-Limit erreicht (mögliche Fehlkonfiguration)";
// summarize_terminal appends the name and a closing quote.
inline constexpr const char* kNoTerminalPrefix = "Quory: kein Terminal namens '";
inline constexpr const char* kNoteNotWrittenPrefix = "Quory: Notiz nicht geschrieben: ";
// Also forms the summary's note name: "Quory: " followed by the terminal name.
inline constexpr const char* kSummaryNotePrefix = "Quory: ";
inline constexpr const char* kSummaryRequestPrefix =
    "Fasse den folgenden Scrollback des Terminals \"";
inline constexpr const char* kSummaryRequestSuffix = "\" zusammen:\n\n";

// The network, status and unreadable prefixes are each followed by the detail that send_for_json
// appends.
inline constexpr const char* kAnthropicNetworkPrefix = "Quory: Netzwerkfehler zur Anthropic-API: ";
inline constexpr const char* kAnthropicStatusPrefix = "Quory: Anthropic-API-Fehler ";
inline constexpr const char* kAnthropicUnreadablePrefix = "Quory: Antwort nicht lesbar: ";
inline constexpr const char* kOllamaUnreachablePrefix =
    "Quory: Ollama nicht erreichbar (läuft es auf 127.0.0.1:11434?): ";
inline constexpr const char* kOllamaStatusPrefix = "Quory: Ollama-Fehler ";
inline constexpr const char* kOllamaUnreadablePrefix = "Quory: Ollama-Antwort nicht lesbar: ";

// Only the Claude backend receives these; Ollama uses QUORVANE_OLLAMA_MODEL or its default
// instead.
inline constexpr const char* kChatModel = "claude-sonnet-4-6";
inline constexpr const char* kSummaryModel = "claude-haiku-4-5-20251001";

} // namespace qv::quory_texts
