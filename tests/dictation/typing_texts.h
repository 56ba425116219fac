// Dictated texts of about 350 characters, for the typing benchmarks and the real-client table:
// French, German and Lithuanian prose, and one text that mixes them with ASCII punctuation that
// sits on the third level of some layouts (@ { } [ ] \ | ~), digits (third level in Lithuanian),
// dashes, quotes, currency and an emoji.
#pragma once

#include <cstdio>
#include <string>

namespace keys_test {

inline const std::string kFrench =
    "Ce matin, François a préparé un café très fort avant la réunion. « Où en sommes-nous ? » a "
    "demandé Hélène. Nous avons déjà reçu les données du deuxième trimestre ; l'équipe a noté une "
    "hausse de 12 % à Montréal et à Québec. Il faudra revoir le budget, mais ça ne change rien à "
    "l'objectif : livrer la version complète avant Noël, sans retard ni mauvaise surprise.";

inline const std::string kGerman =
    "Heute früh hat Jürgen die Übersicht für das nächste Quartal geschickt. Die Größe des Teams "
    "wächst, und wir müssen die Büroräume in München erweitern. Außerdem möchte Frau Schäfer, dass "
    "wir die Kosten für Schulungen genau prüfen. Bitte schickt mir eure Rückmeldungen bis Freitag, "
    "damit ich die Präsentation für die Geschäftsführung rechtzeitig fertigstellen kann.";

inline const std::string kLithuanian =
    "Šiandien ryte Jūratė išsiuntė ataskaitą apie antrąjį ketvirtį. Pardavimai Vilniuje ir Kaune "
    "išaugo beveik dvylika procentų, o klientų skaičius nuolat didėja. Mums reikės peržiūrėti "
    "biudžetą ir įsigyti naujų kompiuterių. Prašau atsiųsti pastabas iki penktadienio, kad "
    "galėčiau laiku paruošti pristatymą vadovybei ir išsiųsti jį visiems.";

// Its characters outside each of the four layouts fit the spare keys at once.
inline const std::string kMixed =
    "Réunion à 10:20 — Jürgen & Hélène: «Größe 12» kostet 20 €, mail an team@example.com {a} "
    "[b] a|b ~ c\\d. Šarūnas: žąsys, čiuožykla; œuvre, Straße, Öl 😀 done! Dès l'été 2012, "
    "l'équipe ira à Kaunas — ačiū, danke, merci.";

// The text with every byte outside printable ASCII written as \xNN, for failure messages.
inline std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02x", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace keys_test
