// A listener for the download tests that logs every call with its thread and checks the call order.
#pragma once

#include "download/DownloadWait.h"
#include "download/Downloader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

class DownloadListenerLog : public IDownloadListener {
public:
    struct Event {
        char kind;   // 'C' connecting, 'P' progress, 'F' finished
        std::thread::id thread;
        DownloadProgress progress;
        DownloadResult result;
    };

    void OnConnecting(std::string url, std::string localPath) override {
        EXPECT_FALSE(running) << "OnConnecting while a download was still open";
        running = true;
        Event e{'C', std::this_thread::get_id(), {}, {}};
        e.result.localPath = localPath;
        e.result.message = url;
        events.push_back(e);
    }
    void OnProgress(DownloadProgress progress) override {
        EXPECT_TRUE(running) << "OnProgress outside a download";
        events.push_back(Event{'P', std::this_thread::get_id(), progress, {}});
    }
    void OnFinished(DownloadResult result) override {
        EXPECT_TRUE(running) << "OnFinished outside a download";
        running = false;
        ++finished;
        events.push_back(Event{'F', std::this_thread::get_id(), {}, result});
        if (onFinished) onFinished(result);
    }

    // Runs the message loop until `count` downloads have finished.
    bool WaitFinished(int count = 1, int timeoutMs = 30000) {
        return PumpMessagesUntil([&] { return finished >= count; }, timeoutMs);
    }
    const DownloadResult& LastResult() const {
        for (auto it = events.rbegin(); it != events.rend(); ++it)
            if (it->kind == 'F') return it->result;
        static DownloadResult none;
        return none;
    }
    std::string Kinds() const {
        std::string s;
        for (const Event& e : events)
            if (s.empty() || e.kind != 'P' || s.back() != 'P') s += e.kind;
        return s;   // progress runs folded into one P
    }
    // Every call on the test's thread; progress of one download from one worker, counts not going back.
    void CheckCalls() const {
        ThreadHandle worker = nullptr;
        uint32_t done = 0;
        for (const Event& e : events) {
            EXPECT_EQ(e.thread, std::this_thread::get_id());
            if (e.kind == 'C') {
                worker = nullptr;
                done = 0;
            } else if (e.kind == 'P') {
                EXPECT_NE(e.progress.worker, nullptr);
                if (worker) {
                    EXPECT_EQ(e.progress.worker, worker);
                }
                worker = e.progress.worker;
                EXPECT_GE(e.progress.bytesDone, done);
                done = e.progress.bytesDone;
                EXPECT_GE(e.progress.statusCode, 1u);
                EXPECT_LE(e.progress.statusCode, 25u);
            }
        }
    }

    std::vector<Event> events;
    int finished = 0;
    bool running = false;
    std::function<void(const DownloadResult&)> onFinished;
};
