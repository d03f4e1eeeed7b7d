// The player's languages: every table against the English texts and the code, matching of finished texts, the choice of language, the dialog and a catalog in German.
#include "engine/PlayerLanguage.h"
#include "ui/UpdaterDialog.h"
#include "ui/toolkit/Toolkit_headless.h"

#include "MoxDepot/RegistryKey.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"
#include "platform/PlayerTexts.h"
#include "platform/RegistryStore.h"
#include "tests/support/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::vector<std::string> Placeholders(const std::string& text) {
    std::vector<std::string> found;
    for (size_t i = 0; i + 1 < text.size(); ++i) {
        if (text[i] == '%' && (text[i + 1] == 's' || text[i + 1] == 'i' || text[i + 1] == 'f'))
            found.push_back(text.substr(i, 2));
    }
    return found;
}

bool ValidUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t more = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : 9;
        if (more == 9 || i + more >= text.size() + (more ? 0 : 1)) return false;
        for (size_t k = 1; k <= more; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        }
        i += more + 1;
    }
    return true;
}

// Every language restores English on the way out, whatever a test chose.
class LanguageTest : public TempDirTest {
protected:
    ~LanguageTest() override { SetPlayerLanguage("en"); }
};

// Each table holds every English text once, in the same order, keeps every placeholder in order
// and is valid UTF-8; and no translation is itself an English text of another meaning, since a
// message box's text passes the lookup twice (once in the platform, once in a toolkit's handler).
TEST_F(LanguageTest, EveryTableCoversEveryTextAndKeepsItsPlaceholders) {
    const std::vector<const char*>& keys = PlayerTextKeys();
    ASSERT_GT(keys.size(), 60u);
    EXPECT_EQ(PlayerTextTable("en"), nullptr);
    std::set<std::string> unique(keys.begin(), keys.end());
    EXPECT_EQ(unique.size(), keys.size());
    EXPECT_EQ(PlayerLanguages().size(), 11u);
    for (const std::string& code : PlayerLanguages()) {
        if (code == "en") continue;
        SCOPED_TRACE(code);
        const std::vector<PlayerTextEntry>* table = PlayerTextTable(code);
        ASSERT_NE(table, nullptr);
        ASSERT_EQ(table->size(), keys.size());
        for (size_t i = 0; i < keys.size(); ++i) {
            const PlayerTextEntry& entry = (*table)[i];
            SCOPED_TRACE(entry.english);
            EXPECT_STREQ(entry.english, keys[i]);
            EXPECT_EQ(Placeholders(entry.text), Placeholders(entry.english));
            EXPECT_TRUE(ValidUtf8(entry.text));
            EXPECT_NE(std::string(entry.text), "");
            EXPECT_EQ(PlayerTextIn(code, entry.text), entry.text);
        }
    }
}

// The back-translations kept beside the tables are of the tables' texts: a changed translation
// needs its back-translation checked again.
TEST_F(LanguageTest, EveryTranslationHasItsBackTranslation) {
    std::ifstream in(std::string(MOX_LANG_SOURCE_DIR) + "tests/lang/back-translations.tsv");
    ASSERT_TRUE(in.is_open());
    std::set<std::string> checked;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> fields;
        std::stringstream cells(line);
        for (std::string cell; std::getline(cells, cell, '\t');) fields.push_back(cell);
        ASSERT_EQ(fields.size(), 4u) << line;
        SCOPED_TRACE(fields[0] + ": " + fields[1]);
        const std::vector<PlayerTextEntry>* table = PlayerTextTable(fields[0]);
        ASSERT_NE(table, nullptr);
        bool found = false;
        for (const PlayerTextEntry& entry : *table) {
            if (fields[1] == entry.english) {
                EXPECT_EQ(fields[2], entry.text);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        EXPECT_EQ(Placeholders(fields[3]), Placeholders(fields[1]));
        checked.insert(fields[0] + "\t" + fields[1]);
    }
    EXPECT_EQ(checked.size(), (PlayerLanguages().size() - 1) * PlayerTextKeys().size());
}

// Finished texts as the engine, the installer and the dialog make them.
TEST_F(LanguageTest, FinishedTextsAreMatchedAndTheirPartsKept) {
    struct Case {
        const char* code;
        std::string english;
        std::string expected;
    };
    const Case cases[] = {
            {"de", "Installed!", "Installiert!"},
            {"de", "There are 12 new updates available!", "Es gibt 12 neue Updates!"},
            {"de", "There's 1 new update available!", "Es gibt 1 neues Update!"},
            {"de", "Downloading update: Île de Nuit – Café (1.50 MB of 30.00 MB)",
             "Lade Update: Île de Nuit – Café (1,50 von 30,00 MB)"},
            {"de", "Downloading update: Pack (3.00 Kb of 9.00 Kb)", "Lade Update: Pack (3,00 von 9,00 KB)"},
            {"de", "Downloading update: Pack (12.00 bytes of 900.00 bytes)",
             "Lade Update: Pack (12,00 von 900,00 Bytes)"},
            // Before the first byte there are no counts.
            {"de", "Downloading update: Pack ", "Lade Update: Pack "},
            // A name that looks like the counts, or holds a placeholder, is only a name.
            {"de", "Downloading update: A (1 MB of 2 MB) (1.00 MB of 2.00 MB)",
             "Lade Update: A (1 MB of 2 MB) (1,00 von 2,00 MB)"},
            {"de", "Installing update: 100% %s", "Installiere Update: 100% %s"},
            // Counts in the language's own form: a decimal comma, its units; a name keeps its dots.
            {"ru", "Downloading update: v1.2 (0.49 MB of 1.53 MB)", "Загрузка обновления: v1.2 (0,49 из 1,53 МБ)"},
            {"ja", "Downloading update: v1.2 (0.49 MB of 1.53 MB)",
             "アップデートをダウンロード中: v1.2 (0.49 / 1.53 MB)"},
            {"de", " Updater", "-Updater"},
            {"de", "Racer Updater", "Racer-Updater"},
            {"ru", "Трасса did not survive the download. Try downloading it again.",
             "Обновление Трасса повреждено при загрузке. Попробуйте загрузить его снова."},
            {"ja",
             "Patch cannot be installed while the Updater is running. Do you want to quit this program automatically "
             "and install Patch ?",
             "Patch はアップデーターの実行中にはインストールできません。このプログラムを自動的に終了して Patch "
             "をインストールしますか？"},
            {"fr", "update 7 cannot be selected (an update it requires is missing or unusable)",
             "la mise à jour 7 ne peut pas être sélectionnée (an update it requires is missing or unusable)"},
            // Texts of no entry come back as they are: names, a catalog's descriptions, numbers
            // where a number is wanted but missing.
            {"de", "Track pack", "Track pack"},
            {"de", "There are x new updates available!", "There are x new updates available!"},
            {"de", "", ""},
            {"en", "Installed!", "Installed!"},
            {"xx", "Installed!", "Installed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.code) + ": " + c.english);
        EXPECT_EQ(PlayerTextIn(c.code, c.english), c.expected);
    }
    SetPlayerLanguage("ko");
    EXPECT_EQ(PlayerLanguage(), "ko");
    EXPECT_EQ(PlayerText("Done"), "완료");
    SetPlayerLanguage("klingon");
    EXPECT_EQ(PlayerLanguage(), "en");
    EXPECT_EQ(PlayerText("Done"), "Done");
}

// A name of 100,000 bytes full of the pattern's first letters costs one pass per pattern.
TEST_F(LanguageTest, LongNamesMatchWithoutBacktrackingForEver) {
    std::string name(100000, '(');
    EXPECT_EQ(PlayerTextIn("de", "Downloading update: " + name + " (1.00 MB of 2.00 MB)"),
              "Lade Update: " + name + " (1,00 von 2,00 MB)");
}

TEST_F(LanguageTest, TagsAsSystemsWriteThemFindTheirTable) {
    const std::pair<const char*, const char*> cases[] = {
            {"de", "de"},
            {"de_DE.UTF-8", "de"},
            {"de_AT@euro", "de"},
            {"FR-ca", "fr"},
            {"es_MX", "es"},
            {"it", "it"},
            {"pt-BR", "pt-BR"},
            {"pt_BR.UTF-8", "pt-BR"},
            {"pt_PT", "pt-BR"},
            {"pl_PL", "pl"},
            {"ru_RU.KOI8-R", "ru"},
            {"ja_JP.eucJP", "ja"},
            {"zh_CN.GB18030", "zh-CN"},
            {"zh-Hans-SG", "zh-CN"},
            {"zh", "zh-CN"},
            {"ko-KR", "ko"},
            {"en_GB", "en"},
            {"zh_TW", ""},
            {"zh-Hant", ""},
            {"zh-HK", ""},
            {"C", ""},
            {"POSIX", ""},
            {"C.UTF-8", ""},
            {"xx", ""},
            {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(MatchPlayerLanguage(c.first), c.second);
    }
}

// The settings' "Language" value first; one that names no table falls through to MOXUPDATER_LANG
// (CTest sets fr), and with neither, to the system's language, else English.
TEST_F(LanguageTest, TheSettingsValueComesFirstThenTheEnvironment) {
    SetRegistryStoreRoot(dir.File("registry"));
    const std::string key = "/Software/MoxTest/Lang/";
    RegistryKey settings(key, RegistryRoot::LocalMachine);
    ASSERT_TRUE(settings.SetString("Language", "ja"));
    EXPECT_EQ(ChoosePlayerLanguage("Software/MoxTest/Lang"), "ja");
    EXPECT_EQ(PlayerLanguage(), "ja");
    ASSERT_TRUE(settings.SetString("Language", "pt_BR"));
    EXPECT_EQ(ChoosePlayerLanguage("/Software/MoxTest/Lang/"), "pt-BR");
    ASSERT_TRUE(settings.SetString("Language", "tlh"));
    const char* environment = std::getenv("MOXUPDATER_LANG");
    if (environment && std::string(environment) == "fr") {
        EXPECT_EQ(ChoosePlayerLanguage(key.c_str()), "fr");
        // No value at all: the key of another game.
        EXPECT_EQ(ChoosePlayerLanguage("Software/Other"), "fr");
    }
    SetRegistryStoreRoot("");
}

// Every text the code hands to a box, a status line, a row or a label is in the tables: each
// string constant on such a line is part of one English text.
TEST_F(LanguageTest, EveryPlayerTextOfTheCodeHasAnEntry) {
    const char* const files[] = {"engine/UpdateEngine.cpp",         "installer/Install.cpp",
                                 "installer/Package.cpp",           "download/Downloader.cpp",
                                 "download/DownloadThreadProc.cpp", "catalog/Catalog.cpp",
                                 "catalog/InstalledStore.cpp",      "model/TUDRecord.cpp",
                                 "MoxDepot/FatalError.cpp",         "ui/UpdaterDialog.cpp",
                                 "tools/updater/updater.cpp"};
    const std::regex marker(
            "ShowMessageBox|ShowDesktopMessageBox|Report(Busy|Progress|Failed|Finished)\\(|SetFailed|RefuseCatalog|"
            "SetOutcome\\(result|CountText\\(Count|Control\\(|SetWindowText|InsertColumn|SetTitle|layout\\.title|"
            "kStatus|UNSIGNED_ENTRY =|CORRUPT_PACKAGE =|BROKEN_DIGEST =|STORE_UNREADABLE_TEXT =|Fixed\\(\"|"
            "message = \"|PlayerText\\(|string question =|\" is running|automatically and|case STATUS_INSTALLED: "
            "return|"
            "STATUS_AVAILABLE: return|default: return \"-");
    const std::regex literal("\"((?:[^\"\\\\]|\\\\.)*)\"");
    const std::set<std::string> notShown = {"updater: %s\\n", "%s\\n", "%s%s\\n", "\\n\\n"};
    int seen = 0;
    for (const char* file : files) {
        std::ifstream in(std::string(MOX_LANG_SOURCE_DIR) + file);
        ASSERT_TRUE(in.is_open()) << file;
        std::string line;
        int number = 0;
        bool continued = false;
        while (std::getline(in, line)) {
            ++number;
            const bool marked = continued || std::regex_search(line, marker);
            continued = marked && line.find(';') == std::string::npos && line.find('{') == std::string::npos;
            if (!marked || line.find("LogEvent") != std::string::npos || line.find("#include") != std::string::npos)
                continue;
            for (std::sregex_iterator m(line.begin(), line.end(), literal), end; m != end; ++m) {
                std::string text = (*m)[1];
                const size_t first = text.find_first_not_of(' ');
                const size_t last = text.find_last_not_of(' ');
                if (first == std::string::npos) continue;
                text = text.substr(first, last - first + 1);
                if (notShown.count(text) ||
                    text.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") == std::string::npos)
                    continue;
                bool found = false;
                for (const char* key : PlayerTextKeys())
                    found = found || std::string(key).find(text) != std::string::npos;
                EXPECT_TRUE(found) << file << ":" << number << ": \"" << text << "\"";
                ++seen;
            }
        }
    }
    EXPECT_GT(seen, 60);
}

// Names of files and registry texts in any script: made, found and read back through the same
// calls (on Windows the wide ones). A name the ANSI code page can hold may come back in it, so a
// found name is checked by what it opens, not by its bytes.
TEST_F(LanguageTest, FilesAndRegistryTextsInAnyScriptRoundTrip) {
    const std::string names[] = {"Трасса", "Île de Nuit – Café", "港湾コース", "plain"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string folder = dir.File(name + "/");
        ASSERT_TRUE(MakeDirectory(folder));
        BlockFile file;
        ASSERT_TRUE(file.OpenToCreate(folder + name + ".upd"));
        ASSERT_TRUE(file.WriteAt("x", 1, 0));
        ASSERT_TRUE(file.Close());
        std::vector<FileMatch> found = FindFiles(folder + "*.upd");
        ASSERT_EQ(found.size(), 1u);
        EXPECT_TRUE(IsSameFile(folder + found[0].name, folder + name + ".upd"));
        std::string bytes;
        EXPECT_EQ(ReadPlainFile(folder + found[0].name, 16, bytes), PLAIN_READ_OK);
        EXPECT_EQ(bytes, "x");
        EXPECT_TRUE(RenameReplacing(folder + name + ".upd", folder + name + ".old"));
        EXPECT_TRUE(PathExists(folder + name + ".old"));
    }
    // Cyrillic and Japanese are in no Western code page: they come back as the UTF-8 they went
    // in as; a text of the ANSI code page, as old stores hold, comes back as it was.
    SetRegistryStoreRoot(dir.File("registry"));
    RegistryKey settings("/Software/MoxTest/LangTexts/", RegistryRoot::LocalMachine);
    for (const std::string& text :
         {std::string("Трасса"), std::string("港湾コース"), std::string("Caf\xe9 1"), std::string("plain")}) {
        SCOPED_TRACE(text);
        ASSERT_TRUE(settings.SetString("Name", text));
        std::string back;
        ASSERT_EQ(settings.ReadString("Name", back), RegistryRead::Read);
        EXPECT_EQ(back, text);
    }
    SetRegistryStoreRoot("");
}

// The dialog in German: labels, buttons, columns, the status line, a box and a catalog's name.de.
TEST_F(LanguageTest, TheDialogSpeaksGermanWithTheCatalogsGermanNames) {
    SetRegistryStoreRoot(dir.File("registry"));
    SetPlayerLanguage("de");
    WriteFileBytes(dir.File("updates.cat"),
                   "{\nID: 1\nname: \"Harbour track\"\nname.de: \"Hafenstrecke\"\ndesc.DE: \"Eine Strecke am Hafen\"\n"
                   "desc: \"A track by the harbour\"\nname.fr: \"Circuit du port\"\nurl: http://127.0.0.1:1/a.upd\n}\n"
                   "{\nID: 2\nname: \"Île de Nuit – Café\"\nurl: http://127.0.0.1:1/b.upd\n}\n");
    const std::string catalog = "file://" + dir.File("updates.cat");
    const std::string downloads = dir.File("downloads/");
    const std::string install = dir.File("game/");
    UDINFO_DLLSAFE info{"Racer", catalog.c_str(), downloads.c_str(), "Software/MoxTest/LangDialog", install.c_str()};
    RecordingMessageBoxes boxes;
    auto dialog = std::make_unique<UpdaterDialog>();
    // The layout the dialog was made with, not the template the class hands out.
    const DialogLayout& layout = dialog->ToolkitDialog::Layout();
    std::vector<std::string> labels;
    for (const ControlSpec& control : layout.controls) labels.push_back(control.text);
    EXPECT_EQ(labels[0], "Verfügbare Updates");
    EXPECT_EQ(labels[2], "Ausgewählte Updates installieren!");
    EXPECT_EQ(labels[7], "Liste aktualisieren");
    EXPECT_EQ(layout.title, "Updater");
    bool ran = false;
    SetHeadlessScript([&](ToolkitDialog&) {
        ran = true;
        EXPECT_EQ(dialog->GetTitle(), "Racer-Updater");
        EXPECT_EQ(dialog->GetControlText(IDC_EDIT_STATUS), "Verbinde mit Server..");
        EXPECT_EQ(dialog->GetControlText(IDC_BTN_DONE), "Abbrechen");
        ASSERT_TRUE(HeadlessPumpUntil(
                *dialog, [&] { return dialog->uiMode == MODE_IDLE; }, 20000));
        EXPECT_EQ(dialog->GetControlText(IDC_EDIT_STATUS), "Es gibt 2 neue Updates!");
        EXPECT_EQ(dialog->GetControlText(IDC_BTN_DONE), "Fertig");
        ASSERT_EQ(dialog->ListItemCount(IDC_LIST_UPDATES), 2);
        EXPECT_EQ(dialog->ListItemText(IDC_LIST_UPDATES, 0, 2), "Hafenstrecke");
        EXPECT_EQ(dialog->ListItemText(IDC_LIST_UPDATES, 1, 2), "Île de Nuit – Café");
        EXPECT_EQ(dialog->ListItemText(IDC_LIST_UPDATES, 0, 4), "Nicht installiert");
        HeadlessListClick(*dialog, IDC_LIST_UPDATES, 0, 2);
        EXPECT_EQ(dialog->GetControlText(IDC_STATIC_DESC), "Hafenstrecke\nEine Strecke am Hafen");
        // Nothing listens at the package's address: the download fails in German.
        HeadlessListClick(*dialog, IDC_LIST_UPDATES, 0, 0);
        EXPECT_TRUE(HeadlessClick(*dialog, IDC_BTN_INSTALL));
        ASSERT_TRUE(HeadlessPumpUntil(
                *dialog, [&] { return dialog->uiMode == MODE_IDLE; }, 20000));
        EXPECT_EQ(dialog->GetControlText(IDC_EDIT_STATUS), "Keine Verbindung zum Server möglich.");
        HeadlessClick(*dialog, IDC_BTN_DONE);
    });
    dialog->Run(info);
    SetHeadlessScript(nullptr);
    EXPECT_TRUE(ran);
    dialog.reset();

    // A box shows the German text under a German caption.
    SetPlayerLanguage("de");
    ShowMessageBox("Invalid URL", "Error", MB_BUTTONS_OK, MB_ICON_STOP);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "Ungültige URL");
    EXPECT_EQ(boxes.boxes[0].caption, "Fehler");
    SetRegistryStoreRoot("");
}

}   // namespace
