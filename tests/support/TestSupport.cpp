// Shared test fixtures: scratch folders, the HTTP server's whereabouts, recorded message boxes.
#include "tests/support/TestSupport.h"

#include "tests/support/ChildProcess.h"

#include "platform/RegistryStore.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {
// A variable that is set but empty counts as unset and gives the fallback.
std::string EnvOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}
// An empty path stays empty, so an unset folder can't turn into "/", the root, and callers can
// still test it with empty().
std::string WithSlash(std::string p) {
    if (!p.empty() && p.back() != '/' && p.back() != '\\') p += '/';
    return p;
}
std::string Slashed(std::string p) {
    for (char& c : p)
        if (c == '\\') c = '/';
    return WithSlash(p);
}

// Named in the environment for a death test's child that Windows starts as a new process.
const char* const kRunScratchVariable = "MOX_TEST_RUN_SCRATCH";

struct Scratch {
    std::string path;
    bool owned = false;   // made by this process, which removes it
};

// The folder is chosen once, on the first call, and each later call in this process gets the same
// one.
Scratch& TheScratch() {
    static Scratch scratch = [] {
        Scratch s;
        std::string inherited = EnvOr(kRunScratchVariable, "");
        // A child that finds its parent's folder here leaves owned false, so its TearDown returns
        // before it lists or removes what the parent still uses.
        if (!inherited.empty()) {
            s.path = inherited;
            return s;
        }
        std::string base = WithSlash(EnvOr("MOX_TEST_TMP", fs::temp_directory_path().string()));
        fs::create_directories(base);
        std::random_device random;
        for (int tries = 0; tries < 100 && s.path.empty(); ++tries) {
            std::string candidate = base + "mox-tests-" + std::to_string(random() % 100000000u);
            std::error_code ec;
            // create_directory returns false for a folder that already exists, so a number drawn
            // twice is never shared: the loop draws again, up to 100 times.
            if (fs::create_directory(candidate, ec)) s.path = Slashed(candidate);
        }
        if (s.path.empty()) {
            std::fprintf(stderr, "no fresh scratch folder below %s\n", base.c_str());
            std::abort();
        }
        s.owned = true;
        // Set only once the folder exists, so that processes started from here on take the branch
        // above.
        SetEnvironmentValue(kRunScratchVariable, s.path);
        return s;
    }();
    return scratch;
}

// A folder that can't be read gives an empty set instead of an exception.
std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) names.insert(e.path().filename().string());
    return names;
}

std::string& OwnHttpDir() {
    static std::string dir;
    return dir;
}

std::set<std::string>& KeptFolders() {
    static std::set<std::string> names;
    return names;
}

// Checks after the last test that nothing was left behind, stops an own server, removes the scratch area.
class ScratchCheck : public ::testing::Environment {
public:
    void SetUp() override {
        std::error_code ec;
        workFolder = fs::current_path(ec);
        before = Entries(workFolder);
    }
    void TearDown() override {
        // Filled in once HttpDir() has tried to start a server, even if the start failed. The
        // server is stopped first, then its folder goes.
        if (!OwnHttpDir().empty()) {
            std::system(("sh \"" + std::string(MOX_TEST_NGINX_CTL) + "\" stop \"" + OwnHttpDir() + "\"").c_str());
            RemoveTreeOnce(OwnHttpDir());
        }
        // Only names that were absent in SetUp count, so files that were already in the working
        // folder don't fail the run.
        for (const std::string& name : Entries(workFolder))
            if (!before.count(name)) ADD_FAILURE() << "left in the folder the tests ran from: " << name;
        Scratch& scratch = TheScratch();
        if (!scratch.owned) return;
        for (const std::string& name : Entries(scratch.path)) {
            if (KeptFolders().count(name) || name == "http") continue;
            // A leftover that cannot be removed even now is only reported where that is known (Wine).
            RemoveTree(scratch.path + name);
            // With MOX_TEST_LEFTOVERS_FAIL set, each leftover is a failure. Without it, one that
            // RemoveTree could delete still fails, since a test forgot it, and one that stays is
            // only printed.
            if (MOX_TEST_LEFTOVERS_FAIL || !fs::exists(scratch.path + name))
                ADD_FAILURE() << "left in the scratch folder " << scratch.path << ": " << name;
            else
                std::printf("left in the scratch folder %s and still held: %s\n", scratch.path.c_str(), name.c_str());
        }
        RemoveTreeOnce(scratch.path);
    }

private:
    fs::path workFolder;
    std::set<std::string> before;
};
::testing::Environment* const scratchCheck = ::testing::AddGlobalTestEnvironment(new ScratchCheck);
}   // namespace

std::string TestSetting(const char* name, const char* fallback) { return EnvOr(name, fallback); }

const std::string& RunScratch() { return TheScratch().path; }

// Registering the name makes the leftover check pass over this folder; it still goes with the
// whole scratch area.
std::string RunKeptFolder(const std::string& name) {
    KeptFolders().insert(name);
    fs::create_directories(RunScratch() + name);
    return RunScratch() + name + "/";
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "scratch";
    // Parameterized tests have "/" in their names, which would make subfolders: "All/Suite.Case/0"
    // becomes "All_Suite.Case_0", and the counter then adds "-0", "-1" and so on, so two TempDirs
    // in one test differ.
    for (char& c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_') c = '_';
    std::ostringstream p;
    p << RunScratch() << name << "-" << counter++;
    RemoveTreeOnce(p.str());
    fs::create_directories(p.str());
    path = Slashed(p.str());
}

TempDir::~TempDir() { RemoveTree(path); }

// The library's remove_all can spin for ever on a file it cannot remove (a file Wine still
// holds for a program that has ended): one pass here removes what it can, deepest first.
void RemoveTreeOnce(const std::string& path) {
    std::error_code ec;
    std::vector<fs::path> found;
    // Paths are collected before anything is deleted, so the walk never runs over a changing tree.
    // An error ends the walk, and what was found so far is still removed.
    for (fs::recursive_directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        found.push_back(it->path());
    // The walk lists a folder before its contents, so going backwards empties each folder before
    // its own turn.
    for (auto p = found.rbegin(); p != found.rend(); ++p) fs::remove(*p, ec);
    fs::remove(path, ec);
}

void RemoveTree(const std::string& path) {
    std::error_code ec;
    // The comma runs a pass, then tests whether the path is still there. A tree that goes at once
    // costs no sleep; otherwise 50 rounds of 100 ms make the 5 s.
    for (int i = 0; i < 50 && (RemoveTreeOnce(path), fs::exists(path, ec)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
}

std::map<std::string, std::string> FolderSnapshot(const std::string& root) {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root))
        files[fs::relative(e.path(), root).generic_string()] =
                e.is_directory() ? "<folder>" : ReadFileBytes(e.path().string());
    return files;
}

// A file that can't be opened reads as an empty string, just like an empty file.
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

std::string RegTool(const std::string& arguments) {
    if (!RegistryStoreRoot().empty()) return std::string();   // the file store: no registry
    FILE* pipe = popen(("reg " + arguments + " 2>&1").c_str(), "r");
    if (!pipe) return std::string();
    std::string output;
    // A line longer than 255 characters arrives in pieces, which the loop joins again.
    char buf[256];
    while (fgets(buf, sizeof buf, pipe)) output += buf;
    pclose(pipe);
    return output;
}

std::string PatternBytes(size_t size, unsigned seed) {
    std::string s(size, '\0');
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each run.
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x = x * 1103515245u + 12345u;
        // The low bits of such a generator repeat quickly, so the byte comes from bits 23 to 30.
        // Seed 0 starts with x = 1, steps to 1103527590 and gives 0x83.
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// CTest's server, else (where there is a shell) one of our own started on first use.
static std::string HttpDir() {
    // Being static, this tries to start a server at most once; after a failed start the folder
    // stays empty for the rest of the run.
    static const std::string dir = [] {
        std::string given = WithSlash(EnvOr("MOX_TEST_HTTP_DIR", ""));
        if (!given.empty() || !*MOX_TEST_NGINX_CTL) return given;
        std::string own = RunScratch() + "http/";
        std::string start = "sh \"" + std::string(MOX_TEST_NGINX_CTL) + "\" start \"" + own + "\" >/dev/null 2>&1";
        // Noted before the start, so TearDown also cleans up after a start that failed halfway.
        OwnHttpDir() = own;
        return std::system(start.c_str()) == 0 ? own : std::string();
    }();
    return dir;
}

bool HttpAvailable() {
    if (!HttpDir().empty() && fs::exists(HttpDir() + "port")) return true;
    // A folder named in the environment promises a server, so its absence fails the test;
    // otherwise the caller just gets false.
    if (!EnvOr("MOX_TEST_HTTP_DIR", "").empty())
        ADD_FAILURE() << "no server running in MOX_TEST_HTTP_DIR " << HttpDir();
    return false;
}

int HttpPort() {
    // Without a readable port file the result is 0.
    std::ifstream in(HttpDir() + "port");
    int port = 0;
    in >> port;
    return port;
}

int HttpsPort() {
    std::ifstream in(HttpDir() + "sslport");
    int port = 0;
    in >> port;
    return port;
}

std::string HttpRoot() { return HttpDir() + "root/"; }

std::string HttpUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(HttpPort()) + "/" + path; }

// The handler in place before is kept and put back by the destructor, so nested recorders must end
// in reverse order.
RecordingMessageBoxes::RecordingMessageBoxes() : previous(SetMessageBoxHandler(this)) {}
RecordingMessageBoxes::~RecordingMessageBoxes() { SetMessageBoxHandler(previous); }

MessageBoxAnswer RecordingMessageBoxes::OnMessageBox(const std::string& text, const std::string& caption,
                                                     MessageBoxButtons buttons, MessageBoxIcon icon) {
    boxes.push_back({text, caption, buttons, icon});
    // An OK box uses up no scripted answer. With one answer scripted, an OK box and two questions
    // get OK, that answer and No.
    if (buttons == MB_BUTTONS_OK) return MB_ANSWER_OK;
    if (answers.empty()) return MB_ANSWER_NO;
    MessageBoxAnswer a = answers.front();
    answers.erase(answers.begin());
    return a;
}
