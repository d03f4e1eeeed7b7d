// PatchArchive's writer: plans what a patch carries between two trees and writes the archive,
// its frames compressed on a few threads. updtool patch and the tests write with it.
#include "installer/PatchArchive.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/WorkerThread.h"

#include <zstd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const unsigned kMostThreads = 4;

struct Job {
    size_t file = 0, segment = 0;
    std::string frame;
    bool done = false, failed = false;
};

void PutLittle(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutDigest(std::string& out, const std::string& hex) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
}

// One segment: the new bytes compressed with the old file's window around them as the prefix.
bool MakeFrame(const PatchPlanned& p, size_t index, int level, ZSTD_CCtx* cctx, std::string& frame) {
    const PatchSegment& s = p.file.segments[index];
    uint64_t offset = static_cast<uint64_t>(index) * kPatchSegment;
    size_t length = static_cast<size_t>(std::min<uint64_t>(kPatchSegment, p.file.newSize - offset));
    MappedFile in, old;
    size_t got = 0;
    if (!in.Open(p.newPath)) return false;
    const char* bytes = in.View(offset, length, got);
    if (!bytes || got != length) return false;
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    if (s.referenceLength) {
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kPatchWindowLog);
        // The binary tree of the high levels reaches back only as far as its chain table; the
        // reference lies further back than that.
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, kPatchWindowLog);
        size_t referenced = 0;
        const char* reference =
                old.Open(p.oldPath) ? old.View(s.referenceOffset, s.referenceLength, referenced) : nullptr;
        if (!reference || referenced != s.referenceLength) return false;
        if (ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, reference, referenced))) return false;
    }
    frame.resize(ZSTD_compressBound(length));
    size_t n = ZSTD_compress2(cctx, &frame[0], frame.size(), bytes, length);
    if (ZSTD_isError(n)) return false;
    frame.resize(n);
    return true;
}

// Compresses every segment on a few threads; the frames are appended to out in order, with no
// more of them held than the threads can run ahead.
bool WriteFrames(std::vector<PatchPlanned>& plan, int level, std::FILE* out) {
    std::vector<Job> jobs;
    for (size_t f = 0; f < plan.size(); ++f)
        for (size_t s = 0; s < plan[f].file.segments.size(); ++s) {
            Job job;
            job.file = f;
            job.segment = s;
            jobs.push_back(std::move(job));
        }
    unsigned threads = std::max(1u, std::min(kMostThreads, std::thread::hardware_concurrency()));
    std::mutex lock;
    std::condition_variable changed;
    size_t next = 0, written = 0;
    bool failed = false;
    auto work = [&]() {
        std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> cctx(ZSTD_createCCtx(), ZSTD_freeCCtx);
        for (;;) {
            size_t mine;
            {
                std::unique_lock<std::mutex> hold(lock);
                changed.wait(hold, [&] { return failed || next >= jobs.size() || next < written + 2 * threads; });
                if (failed || next >= jobs.size()) return;
                mine = next++;
            }
            Job& job = jobs[mine];
            bool ok = cctx && MakeFrame(plan[job.file], job.segment, level, cctx.get(), job.frame);
            std::lock_guard<std::mutex> hold(lock);
            job.done = true;
            job.failed = !ok;
            changed.notify_all();
        }
    };
    std::vector<WorkerThread> pool(jobs.empty() ? 0 : threads);
    size_t started = 0;
    for (WorkerThread& t : pool)
        if (t.Start(work)) ++started;
    if (!jobs.empty() && started == 0) failed = true;   // no thread to compress on
    {
        std::unique_lock<std::mutex> hold(lock);
        while (written < jobs.size() && !failed) {
            changed.wait(hold, [&] { return jobs[written].done; });
            Job& job = jobs[written];
            if (job.failed) {
                failed = true;
                break;
            }
            std::string frame;
            frame.swap(job.frame);
            hold.unlock();
            plan[job.file].file.segments[job.segment].frameLength = static_cast<uint32_t>(frame.size());
            bool ok = std::fwrite(frame.data(), 1, frame.size(), out) == frame.size();
            hold.lock();
            if (!ok) failed = true;
            ++written;
            changed.notify_all();
        }
        changed.notify_all();
    }
    for (WorkerThread& t : pool) t.Join();
    return !failed;
}

std::string IndexBytes(const std::vector<PatchPlanned>& plan, const PatchWriting& how) {
    std::string index;
    for (const PatchPlanned& p : plan) {
        PatchFile f = p.file;
        if (how.tweak) how.tweak(f);
        PutLittle(index, f.path.size(), 2);
        index += f.path;
        index += static_cast<char>(f.whole ? 2 : 1);
        index += '\0';
        if (!f.whole) {
            PutLittle(index, f.oldSize, 8);
            PutDigest(index, f.oldSha256);
        }
        PutLittle(index, f.newSize, 8);
        PutDigest(index, f.newSha256);
        PutLittle(index, f.segments.size(), 4);
        for (const PatchSegment& s : f.segments) {
            PutLittle(index, s.referenceOffset, 8);
            PutLittle(index, s.referenceLength, 4);
            PutLittle(index, s.frameLength, 4);
        }
    }
    return index;
}

}   // namespace

bool PlanPatchFile(const std::string& relative, const std::string& oldPath, const std::string& newPath,
                   PatchPlanned& planned, std::string& problem) {
    planned = PatchPlanned();
    planned.file.path = relative;
    planned.oldPath = oldPath;
    planned.newPath = newPath;
    PatchFile& f = planned.file;
    if (f.path.size() > kPatchPathMost) {
        problem = "the path " + f.path + " is longer than a patch can carry";
        return false;
    }
    if (!Sha256File(newPath, f.newSha256, f.newSize)) {
        problem = "cannot read " + newPath;
        return false;
    }
    f.whole = oldPath.empty();
    if (!f.whole && !Sha256File(oldPath, f.oldSha256, f.oldSize)) {
        problem = "cannot read " + oldPath;
        return false;
    }
    f.segments.resize(static_cast<size_t>(PatchSegmentCount(f.newSize)));
    for (size_t s = 0; s < f.segments.size(); ++s) {
        if (f.whole || f.oldSize == 0) continue;
        PatchReferenceFor(static_cast<uint64_t>(s) * kPatchSegment, f.oldSize, f.newSize, f.segments[s].referenceOffset,
                          f.segments[s].referenceLength);
    }
    return true;
}

bool PlanPatch(const std::string& oldRoot, const std::string& newRoot, std::vector<PatchPlanned>& plan,
               std::string& problem) {
    std::error_code ec;
    std::vector<std::pair<std::string, std::string>> pairs;   // relative, new path
    const bool folders = fs::is_directory(fs::u8path(newRoot), ec);
    if (folders) {
        if (!fs::is_directory(fs::u8path(oldRoot), ec)) {
            problem = "--old and --new must both be folders or both files";
            return false;
        }
        for (auto it = fs::recursive_directory_iterator(fs::u8path(newRoot), ec); !ec && it != fs::end(it);
             it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::string relative = fs::relative(it->path(), fs::u8path(newRoot), ec).generic_u8string();
            pairs.push_back({relative, it->path().u8string()});
        }
        if (ec) {
            problem = "cannot read the folder " + newRoot;
            return false;
        }
        std::sort(pairs.begin(), pairs.end());
    } else {
        if (fs::is_directory(fs::u8path(oldRoot), ec)) {
            problem = "--old and --new must both be folders or both files";
            return false;
        }
        pairs.push_back({FileNamePart(MoxStr(newRoot)).Str(), newRoot});
    }
    for (const auto& pair : pairs) {
        std::string oldPath = folders ? (fs::u8path(oldRoot) / fs::u8path(pair.first)).u8string() : oldRoot;
        if (!fs::is_regular_file(fs::u8path(oldPath), ec)) oldPath.clear();
        PatchPlanned p;
        if (!PlanPatchFile(pair.first, oldPath, pair.second, p, problem)) return false;
        if (!p.file.whole && p.file.oldSize == p.file.newSize && p.file.oldSha256 == p.file.newSha256) continue;
        plan.push_back(std::move(p));
    }
    if (plan.size() > kPatchFilesMost) {
        problem = "more changed files than a patch can carry";
        return false;
    }
    return true;
}

bool WritePatchArchive(std::vector<PatchPlanned>& plan, const std::string& path, std::string& problem,
                       const PatchWriting& how) {
    const std::string frames = path + ".frames";
    RemoveFile(frames);   // made new: never written through what is at the name
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> data(CreateNewFile(frames), std::fclose);
    if (!data || !WriteFrames(plan, how.level, data.get()) || std::fflush(data.get()) != 0) {
        data.reset();
        std::remove(frames.c_str());
        problem = "cannot make the patch (out of memory or cannot write " + frames + ")";
        return false;
    }
    std::string index = IndexBytes(plan, how);
    if (index.size() > kPatchIndexMost) {
        data.reset();
        std::remove(frames.c_str());
        problem = "the patch's index is longer than an updater reads";
        return false;
    }
    std::string head(kPatchMagic, sizeof kPatchMagic);
    PutLittle(head, kPatchVersion, 4);
    PutLittle(head, how.fileCount ? how.fileCount : plan.size(), 4);
    PutLittle(head, index.size(), 8);
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(path.c_str(), "wb"), std::fclose);
    bool ok = out && std::fwrite(head.data(), 1, head.size(), out.get()) == head.size() &&
              std::fwrite(index.data(), 1, index.size(), out.get()) == index.size();
    std::rewind(data.get());
    std::vector<char> block(1 << 20);
    for (size_t n; ok && (n = std::fread(block.data(), 1, block.size(), data.get())) > 0;)
        ok = std::fwrite(block.data(), 1, n, out.get()) == n;
    data.reset();
    std::remove(frames.c_str());
    if (!ok || !out || std::fclose(out.release()) != 0) {
        problem = "cannot write " + path;
        return false;
    }
    return true;
}
