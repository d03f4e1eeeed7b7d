// The texts a dialog's face must cover: the player's language's table and what the dialog shows.
#include "ui/toolkit/FontFace.h"

#include "platform/PlayerTexts.h"

std::string TextsToCover(const std::string& language, const std::vector<std::string>& shown) {
    std::string texts;
    if (const std::vector<PlayerTextEntry>* table = PlayerTextTable(language)) {
        for (const PlayerTextEntry& entry : *table) texts += entry.text;
    }
    for (const std::string& text : shown) texts += text;
    return texts;
}
