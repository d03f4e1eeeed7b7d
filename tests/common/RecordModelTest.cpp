// Tests of the record model's storage: the id index against a plain map, the texts.
#include "model/TUDRecord.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

// Ids in the orders and spreads that lists bring: a store's ascending run, a run read backwards,
// numbers far apart, ids that share their low bits, and a run broken by one far id.
std::vector<int32_t> Pattern(const std::string& name) {
    std::vector<int32_t> ids;
    std::mt19937 random(7);
    if (name == "ascending")
        for (int i = 0; i < 5000; ++i) ids.push_back(1000001 + i);
    if (name == "descending")
        for (int i = 0; i < 5000; ++i) ids.push_back(90000 - i);
    if (name == "sparse")
        for (int i = 0; i < 5000; ++i) ids.push_back(static_cast<int32_t>(random()));
    if (name == "shared low bits")
        for (int i = 0; i < 5000; ++i) ids.push_back(i << 18);
    if (name == "run, then far") {
        for (int i = 0; i < 3000; ++i) ids.push_back(i);
        ids.push_back(INT32_MAX);
        ids.push_back(INT32_MIN);
        for (int i = 3000; i < 5000; ++i) ids.push_back(i);
    }
    if (name == "repeats")
        for (int i = 0; i < 5000; ++i) ids.push_back(static_cast<int32_t>(random() % 700) - 350);
    return ids;
}

TEST(RecordIdIndex, AnswersAsAMapOfFirstRecords) {
    for (const char* name : {"ascending", "descending", "sparse", "shared low bits", "run, then far", "repeats"}) {
        SCOPED_TRACE(name);
        std::vector<int32_t> ids = Pattern(name);
        std::vector<std::unique_ptr<TUDRecord>> records;
        RecordIdIndex index;
        std::unordered_map<int32_t, TUDRecord*> first;
        for (size_t i = 0; i < ids.size(); ++i) {
            records.emplace_back(new TUDRecord(STATUS_INSTALLED));
            records.back()->id = ids[i];
            index.Insert(ids[i], records.back().get());
            first.emplace(ids[i], records.back().get());
            // Every id asked so far, and a few never given, after each step of the first hundred.
            if (i < 100 || i % 997 == 0) {
                for (size_t j = 0; j <= i; ++j) ASSERT_EQ(index.Find(ids[j]), first[ids[j]]);
                for (int32_t absent : {ids[i] + 1, ids[i] - 1, INT32_MAX - 1, 0}) {
                    auto known = first.find(absent);
                    ASSERT_EQ(index.Find(absent), known == first.end() ? nullptr : known->second);
                }
            }
        }
        for (const auto& entry : first) ASSERT_EQ(index.Find(entry.first), entry.second);
        index.Clear();
        EXPECT_EQ(index.Find(ids[0]), nullptr);
    }
}

TEST(RecordText, HoldsOwnFixedAndEmptyTexts) {
    TUDRecord record(STATUS_AVAILABLE);
    EXPECT_EQ(record.destination, INSTALLDIR_PLACEHOLDER);
    EXPECT_TRUE(record.url.empty());
    record.url = "http://127.0.0.1/a.upd";
    TUDRecord copy = record;
    record.url += "?x";
    EXPECT_EQ(copy.url, "http://127.0.0.1/a.upd");
    EXPECT_EQ(record.url, "http://127.0.0.1/a.upd?x");
    record.MarkInstalled("Cars", 4);
    TUDRecord other(STATUS_AVAILABLE);
    other.MarkInstalled("Tracks", 5);
    // Both share the one fixed text; changing one leaves the other alone.
    EXPECT_EQ(record.description.c_str(), other.description.c_str());
    other.description = "Changed";
    EXPECT_EQ(record.description, "This update was successfully installed.");
    EXPECT_EQ("<" + other.description + ">", "<Changed>");
    other.description = std::string();
    EXPECT_TRUE(other.description.empty());
    copy = std::move(record);
    EXPECT_EQ(copy.name, "Cars");
}

// Records are cut from shared blocks: made and freed in any order, on several threads at once,
// each keeps its own fields (two live records in one place would overwrite each other), and
// records made after the last one went start the blocks afresh.
TEST(RecordPool, EveryLiveRecordKeepsItsOwnPlace) {
    auto use = [](int thread, int* wrong) {
        std::mt19937 random(static_cast<unsigned>(thread));
        std::vector<std::unique_ptr<TUDRecord>> held;
        auto intact = [](const TUDRecord& r) { return r.name == "Update " + std::to_string(r.id) && r.url == r.name; };
        for (int step = 0; step < 30000; ++step) {
            if (held.empty() || random() % 3 != 0) {
                held.emplace_back(new TUDRecord(STATUS_AVAILABLE));
                held.back()->id = thread * 1000000 + step;
                held.back()->name = "Update " + std::to_string(held.back()->id);
                held.back()->url = held.back()->name;
            } else {
                size_t at = random() % held.size();
                *wrong += !intact(*held[at]);
                std::swap(held[at], held.back());
                held.pop_back();
            }
        }
        for (const auto& record : held) *wrong += !intact(*record);
    };
    for (int round = 0; round < 2; ++round) {
        int wrong[4] = {};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) threads.emplace_back(use, t, &wrong[t]);
        for (std::thread& t : threads) t.join();
        for (int t = 0; t < 4; ++t) EXPECT_EQ(wrong[t], 0) << "thread " << t << ", round " << round;
    }
}

}   // namespace
