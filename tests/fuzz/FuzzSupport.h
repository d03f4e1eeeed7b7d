// What the fuzz harnesses share: a scratch folder of their own, input written to a file, silent message boxes.
#pragma once

#include "platform/MessageBox.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace fuzz {

// One folder per process below the system's temporary folder, emptied for every input and
// removed at exit (the name is never freed, so that the exit handler can still read it).
inline const std::string& Scratch() {
    static const std::string* folder = [] {
        auto* path = new std::string(std::filesystem::temp_directory_path().string() + "/mox-fuzz-" +
                                     std::to_string(getpid()) + "/");
        std::filesystem::create_directories(*path);
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(Scratch(), ignored);
        });
        return path;
    }();
    return *folder;
}

inline void EmptyScratch() {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(Scratch(), ignored))
        std::filesystem::remove_all(entry.path(), ignored);
}

inline std::string WriteInput(const uint8_t* data, size_t size, const std::string& name) {
    std::string path = Scratch() + name;
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return path;
}

// Boxes are answered at once: no input may wait for a person.
class SilentBoxes : public IMessageBoxHandler {
public:
    MessageBoxAnswer OnMessageBox(const std::string&, const std::string&, MessageBoxButtons, MessageBoxIcon) override {
        return MB_ANSWER_NO;
    }
};

inline void SilenceBoxes() {
    static SilentBoxes boxes;
    SetMessageBoxHandler(&boxes);
}

}   // namespace fuzz
