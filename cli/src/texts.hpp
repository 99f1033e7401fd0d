#pragma once

// The tool's fixed texts, byte for byte. tests/cli pins them against tests/fixtures/cli.

#include <string_view>

namespace qv::cli {

// Written by help, -h, --help, a call without words and after an unrecognised command.
inline constexpr std::string_view kHelpText = R"QV(Quorvane — räumlicher Workspace für KI-Agenten.

Usage:
  quorvane onboard              Identität, verbundene Peers und Kernbefehle ausgeben
  quorvane list                 Mit dir verbundene Agenten auflisten
  quorvane check "Name"          Letzte Ausgabe eines verbundenen Agenten ansehen
  quorvane ask   "Name" "prompt"  Prompt an einen verbundenen Agenten senden, auf Antwort warten
  quorvane ask --batch '{"A":"…","B":"…"}'  Mehrere verbundene Agenten parallel fragen
  quorvane connect "From" "To"   Ungerichtetes Seil ziehen (Terminals und/oder Notizen)
  quorvane dismiss "Name"        Ein Terminal entlassen (killen + Seile trennen)
  quorvane role list            Verfügbare Rollen auflisten
  quorvane role create "Name" "Prompt"  Wiederverwendbare Rolle anlegen
  quorvane role show "Name"      Vollen Rollen-Prompt anzeigen
  quorvane role edit "Name" "old" "new"  Teilstring im Rollen-Prompt ersetzen
  quorvane role write "Name" "prompt"  Rollen-Prompt komplett ersetzen
  quorvane role delete "Name"    Rolle löschen
  quorvane role assign "Recruit" ("Role" | --none)  Bestehenden Recruit in-place umrollen
  quorvane preset list          Verfügbare Agent-Presets auflisten
  quorvane recruit "Codename" [--role "Role"] [--preset "Claude Code"] [--command "cmd"]
                                Neues, verbundenes Terminal (Recruit) spawnen
  quorvane note list            Geteilte Notizen auflisten
  quorvane note create ["Name"] ["Inhalt"]  Neue Notiz anlegen (Inhalt sonst aus stdin)
  quorvane note read "Name" [--offset N] [--limit M]  Notiz lesen
  quorvane note write "Name" ["Inhalt"]  Inhalt komplett ersetzen (sonst aus stdin)
  quorvane note edit "Name" "old" "new"  Erstes Vorkommen ersetzen
  quorvane note delete "Name"   Notiz löschen
  quorvane debug                Verbindung zur App diagnostizieren
  quorvane help                 Diese Hilfe
)QV";

// The onboarding text; the first {} is the terminal id, the second the peer lines.
inline constexpr std::string_view kOnboardTemplate =
    R"QV(You are "{}", an agent in QuorVane — a canvas where AI agents collaborate.
Visibility is topology-gated: you only see and reach peers connected to you by a rope on the canvas.

Connected peers:
{}

What you can do:
  Talk    quorvane list                       — list your connected peers (names are exact; quote them)
          quorvane check "Name"               — peek at a peer's recent screen without prompting it
          quorvane ask "Name" "prompt"        — send a prompt and wait for the answer
  Notes   quorvane note list | read | write   — shared sticky notes; read before you write
  Team    quorvane recruit "Codename" --command claude   — spawn a new connected agent

Start by running `quorvane list`. Run `quorvane help` for the full command list, or load the `quorvane` skill for the rules.
)QV";

} // namespace qv::cli
