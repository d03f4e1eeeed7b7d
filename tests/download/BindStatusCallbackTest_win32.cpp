// BindStatusCallback's answers to the URL download service, on Windows.
#include "platform/BindStatusCallback_win32.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Checks what BindStatusCallback returns to its caller and what it hands on to the relay function
// given at construction. The tests call its COM methods directly, with no download running.
// Recorder acts as the receiver: it stores each relayed call as a Report and answers with goOn. A
// test can so compare both directions, the HRESULT going back and the report going forward.
struct Report {
    uint32_t done, total, status;
    std::string text;
};

struct Recorder {
    std::vector<Report> reports;
    bool goOn = true;
    // Static to fit a plain function pointer; self is the Recorder passed as the second
    // constructor argument.
    static bool Relay(void* self, uint32_t done, uint32_t total, uint32_t status, const std::string& text) {
        auto* r = static_cast<Recorder*>(self);
        r->reports.push_back({done, total, status, text});
        return r->goOn;
    }
};

TEST(BindStatusCallback, InterfacesAndPlainAnswers) {
    Recorder recorder;
    BindStatusCallback callback(&Recorder::Relay, &recorder);
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(callback.QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<IBindStatusCallback*>(&callback));
    EXPECT_EQ(callback.QueryInterface(IID_IBindStatusCallback, &out), S_OK);
    // out still holds the pointer from the call before, so the null below shows that a refusal
    // clears it.
    EXPECT_EQ(callback.QueryInterface(IID_IStream, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(callback.AddRef(), 4u);   // 1 at construction, 2 handed out
    EXPECT_EQ(callback.Release(), 3u);
    LONG priority = 0;
    EXPECT_EQ(callback.GetPriority(&priority), E_NOTIMPL);
    EXPECT_EQ(callback.OnLowResource(0), S_OK);
    EXPECT_EQ(callback.OnStartBinding(0, nullptr), S_OK);
    EXPECT_EQ(callback.OnStopBinding(S_OK, nullptr), S_OK);
    EXPECT_EQ(callback.OnDataAvailable(0, 0, nullptr, nullptr), S_OK);
    EXPECT_EQ(callback.OnObjectAvailable(IID_IUnknown, nullptr), S_OK);
    BINDINFO info{};
    info.cbSize = sizeof info;
    // A non-zero start value, to show that GetBindInfo leaves the flags as they were.
    DWORD flags = 7;
    EXPECT_EQ(callback.GetBindInfo(&flags, &info), S_OK);
    EXPECT_EQ(flags, 7u);
    EXPECT_TRUE(recorder.reports.empty());
}

TEST(BindStatusCallback, ProgressStatusCodesTextsAndAbort) {
    // Codes 0 and 30 arrive as 25, while 1 and 24 pass unchanged; a null text arrives as an empty
    // string.
    struct Case {
        ULONG status;
        const wchar_t* text;
        uint32_t relayed;
        const char* relayedText;
    } cases[] = {
        {0, L"zero", 25, "zero"},
        {30, L"thirty", 25, "thirty"},
        {24, nullptr, 24, ""},
        {1, L"finding", 1, "finding"},
        {BINDSTATUS_DOWNLOADINGDATA, L"http://host/x", BINDSTATUS_DOWNLOADINGDATA, "http://host/x"},
    };
    Recorder recorder;
    BindStatusCallback callback(&Recorder::Relay, &recorder);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        recorder.reports.clear();
        EXPECT_EQ(callback.OnProgress(10, 20, c.status, c.text), S_OK);
        ASSERT_EQ(recorder.reports.size(), 1u);
        EXPECT_EQ(recorder.reports[0].done, 10u);
        EXPECT_EQ(recorder.reports[0].total, 20u);
        EXPECT_EQ(recorder.reports[0].status, c.relayed);
        EXPECT_EQ(recorder.reports[0].text, c.relayedText);
    }
    // Once the relay answers false, the progress call must return E_ABORT, which is how a receiver
    // stops a transfer.
    recorder.goOn = false;
    EXPECT_EQ(callback.OnProgress(11, 20, BINDSTATUS_DOWNLOADINGDATA, nullptr), E_ABORT);
}

TEST(BindStatusCallback, RedirectsOnlyToHttpAndOnlyAFewTimes) {
    Recorder recorder;
    BindStatusCallback toFile(&Recorder::Relay, &recorder);
    EXPECT_EQ(toFile.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"file:///etc/hostname"), E_ABORT);
    EXPECT_TRUE(recorder.reports.empty());
    BindStatusCallback loop(&Recorder::Relay, &recorder);
    int passed = 0;
    // The refused call is not counted, so passed is the number let through; 100 ends the loop if
    // no limit applies.
    while (loop.OnProgress(0, 0, BINDSTATUS_REDIRECTING, L"http://127.0.0.1/redirect-loop") == S_OK && passed < 100)
        ++passed;
    EXPECT_EQ(passed, bindstatus::kMaxRedirects);
}

}  // namespace
