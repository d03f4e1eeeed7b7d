// The face the dialog draws its texts in, chosen by what the installed fonts cover rather than by
// name alone: a system without the usual face for a script still shows the player's language.
#pragma once

#include <string>
#include <vector>

// The texts a dialog in `language` (a code of PlayerLanguages()) may show: every translation of
// the language's table and the texts given, as one UTF-8 text.
std::string TextsToCover(const std::string& language, const std::vector<std::string>& shown);

// A face with a glyph for every character of `texts` (UTF-8) in a dialog in `language`: `usual`
// itself when it has them all, else the face the system prefers for the language when it has
// them, else any installed face that does. When none has them all, the one that has the most
// (`usual` among equals), and the log says which characters stay boxes. Windows: `usual` is a
// face name ("MS Shell Dlg 2"), the answer the name of an installed face. POSIX: `usual` is a
// fontconfig pattern ("sans"), the answer a family name, or `usual`.
std::string FaceCovering(const std::string& usual, const std::string& language, const std::string& texts);
