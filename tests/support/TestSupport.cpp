// Shared test fixtures: scratch folders, the HTTP server's whereabouts, recorded message boxes.
#include "tests/support/TestSupport.h"

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace {
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}
std::string WithSlash(std::string p) {
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p;
}
}  // namespace

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::string base = WithSlash(EnvOr("MOX_TEST_TMP", fs::temp_directory_path().string()));
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
    std::ostringstream p;
    p << base << name << "-" << counter++ << "-" << std::rand() % 100000;
    fs::remove_all(p.str());
    fs::create_directories(p.str());
    path = WithSlash(p.str());
    for (char& c : path)
        if (c == '\\') c = '/';
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
}

std::map<std::string, std::string> FolderSnapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).generic_string()] = e.is_directory() ? "<folder>" : ReadFileBytes(e.path().string());
    return files;
}

std::string ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string PatternBytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

static std::string HttpDir() { return WithSlash(EnvOr("MOX_TEST_HTTP_DIR", "")); }

bool HttpAvailable() { return !HttpDir().empty() && fs::exists(HttpDir() + "port"); }

int HttpPort() {
    std::ifstream in(HttpDir() + "port");
    int port = 0;
    in >> port;
    return port;
}

std::string HttpRoot() { return HttpDir() + "root/"; }

std::string HttpUrl(const std::string& path) {
    return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/" + path;
}

RecordingMessageBoxes::RecordingMessageBoxes() : previous(SetMessageBoxHandler(this)) {}
RecordingMessageBoxes::~RecordingMessageBoxes() { SetMessageBoxHandler(previous); }

MessageBoxAnswer RecordingMessageBoxes::OnMessageBox(const std::string& text, const std::string& caption,
                                                     MessageBoxButtons buttons, MessageBoxIcon icon) {
    boxes.push_back({text, caption, buttons, icon});
    if (buttons == MB_BUTTONS_OK) return MB_ANSWER_OK;
    if (answers.empty()) return MB_ANSWER_NO;
    MessageBoxAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
}
