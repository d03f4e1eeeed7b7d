// Engine test fixtures: the recording view and the engine on scratch folders.
#include "tests/engine/EngineTestSupport.h"

#include "MoxDepot/RegistryKey.h"
#include "platform/MessagePump.h"
#include "platform/RegistryStore.h"

#include <chrono>
#include <cstdlib>

// Collects what the engine reports to its view and sets up an engine on a scratch folder for the
// tests to drive. The constructor joins view and engine, moves the registry store under the
// scratch folder and configures the engine, so later reports can carry the engine's state. Work
// that goes on after a call returns needs WaitUntilIdle, which pumps messages until the engine is
// idle.
std::vector<std::string> RecordingView::Texts() const {
    std::vector<std::string> texts;
    for (const Report& r : reports) texts.push_back(r.text);
    return texts;
}

void RecordingView::Add(const char* kind, const std::string& text, TUDRecord* record, bool cancellable,
                        float fraction) {
    Report r;
    r.kind = kind;
    r.text = text;
    r.record = record;
    r.cancellable = cancellable;
    r.fraction = fraction;
    // Copied now, as the engine moves on after the report; -1 means no engine is attached.
    r.state = engine ? engine->state : -1;
    reports.push_back(r);
}

EngineTest::EngineTest() : engine(&view) {
    view.engine = &engine;
    SetRegistryStoreRoot(dir.Path() + "store");
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // Test name plus clock ticks give each test its own key, so no stored updates carry over.
    registryKey = std::string("Software\\MoxUpdaterTests\\") + info->test_suite_name() + "." + info->name() +
                  std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
    Configure("");
}

EngineTest::~EngineTest() { SetRegistryStoreRoot(""); }

void EngineTest::Configure(const std::string& catalogUrl) {
    std::string download = dir.Path() + "download";
    std::string install = dir.Path() + "game";
    // These pointers are valid only until this method returns, when the local strings go.
    UDINFO_DLLSAFE info = {"Game", catalogUrl.c_str(), download.c_str(), registryKey.c_str(), install.c_str()};
    engine.Configure(info);
}

TUDRecord* EngineTest::AddRecord(int id, int status, std::vector<int32_t> requires, std::string name) {
    TUDRecord* r = new TUDRecord(status);
    r->id = id;
    r->name = name.empty() ? "U" + std::to_string(id) : name;
    r->requires = requires;
    engine.records.Add(r);
    return r;
}

std::string EngineTest::StoredValue() const {
    RegistryKey key(engine.registryKey, RegistryRoot::LocalMachine);
    std::string text;
    key.GetString("InstalledUpdates", text, false, "");
    return text;
}

bool EngineTest::WaitUntilIdle(int seconds) {
    // The deadline is checked only between pumps, so the wait can overrun by one pump.
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (engine.state != ENGINE_IDLE) {
        if (std::chrono::steady_clock::now() > end) return false;
        PumpMessages(100);
    }
    return true;
}
