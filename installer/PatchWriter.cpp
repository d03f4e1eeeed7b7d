// PatchArchive's writer: plans what a patch carries between two trees and writes the archive,
// its frames compressed on a few threads. updtool patch and the tests write with it.
#include "installer/PatchArchive.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/WorkerThread.h"

#include <bzlib.h>
#include <divsufsort.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

namespace fs = std::filesystem;

namespace {

const unsigned kMostThreads = 4;

struct Job {
    size_t file = 0, segment = 0;
    std::string frame;
    bool difference = false;
    bool done = false, failed = false;
};

void PutLittle(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutLittleAt(char* out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

void PutDigest(std::string& out, const std::string& hex) {
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
}

// Whether a file's bytes have structure of their own (code, text, tables), from a few samples
// compressed fast. Packed or random data has none: a difference against it is as long as the
// changed bytes, like zstd's literals, and its suffix sort would be time spent for nothing.
bool Structured(const std::string& path, uint64_t size) {
    const size_t kSample = 256 << 10;
    if (size <= 64 << 10) return true;   // small: trying costs nothing
    MappedFile in;
    if (!in.Open(path)) return false;
    std::string packed(ZSTD_compressBound(kSample), '\0');
    uint64_t read = 0, kept = 0;
    for (int i = 0; i < 4; ++i) {
        uint64_t at = (size - std::min<uint64_t>(size, kSample)) / 4 * i;
        size_t got = 0;
        const char* bytes = in.View(at, kSample, got);
        if (!bytes) return false;
        size_t n = ZSTD_compress(&packed[0], packed.size(), bytes, got, 1);
        if (ZSTD_isError(n)) return false;
        read += got;
        kept += std::min<uint64_t>(n, got);
    }
    return kept < read * 9 / 10;
}

// A frame by prefix: the new bytes compressed with the reference as zstd's prefix.
bool MakePrefixFrame(const char* bytes, size_t length, const char* reference, size_t referenced, int level,
                     ZSTD_CCtx* cctx, std::string& frame) {
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    if (referenced) {
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_enableLongDistanceMatching, 1);
        ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kPatchWindowLog);
        // The binary tree of the high levels reaches back only as far as its chain table; the
        // reference lies further back than that. The fast levels' tables do not limit the window.
        if (level >= 13)   // btlazy2 and up
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, kPatchWindowLog);
        if (ZSTD_isError(ZSTD_CCtx_refPrefix(cctx, reference, referenced))) return false;
    }
    frame.resize(ZSTD_compressBound(length));
    size_t n = ZSTD_compress2(cctx, &frame[0], frame.size(), bytes, length);
    if (ZSTD_isError(n)) return false;
    frame.resize(n);
    return true;
}

// A run of a difference: from bytes into the reference, add bytes added to it, then copy bytes
// of the new data as they are.
struct Control {
    int64_t from = 0;
    uint32_t add = 0, copy = 0;
};

size_t MatchLength(const unsigned char* a, size_t an, const unsigned char* b, size_t bn) {
    size_t n = std::min(an, bn), i = 0;
    while (i < n && a[i] == b[i]) ++i;
    return i;
}

// The search orders suffixes by their first bytes only: where that many agree, either side
// is a match that long, and the lengths measured below choose. Comparing whole remainders cost
// a pass over the data at every step where it repeats.
constexpr size_t kOrderBytes = 4096;

// The longest match of want in old by binary search of its suffix array; pos gets its place.
size_t LongestMatch(const saidx_t* sa, const unsigned char* old, size_t oldLength, const unsigned char* want,
                    size_t wantLength, int64_t& pos) {
    size_t low = 0, high = oldLength - 1;
    while (high - low >= 2) {
        size_t mid = low + (high - low) / 2;
        size_t at = static_cast<size_t>(sa[mid]);
        if (std::memcmp(old + at, want, std::min({oldLength - at, wantLength, kOrderBytes})) < 0)
            low = mid;
        else
            high = mid;
    }
    size_t a = MatchLength(old + sa[low], oldLength - sa[low], want, wantLength);
    size_t b = MatchLength(old + sa[high], oldLength - sa[high], want, wantLength);
    pos = a > b ? sa[low] : sa[high];
    return std::max(a, b);
}

// The difference of nw[begin, end) against old: exact matches found by the suffix array,
// stretched both ways over bytes that mostly agree (code whose addresses moved), the rest
// copied. Parts of one segment are scanned on their own, so threads can share the array.
void ScanPart(const saidx_t* sa, const unsigned char* old, int64_t oldLength, const unsigned char* nw, int64_t begin,
              int64_t end, int64_t startPos, std::vector<Control>& out) {
    int64_t scan = begin, len = 0, pos = 0, lastScan = begin;
    int64_t lastPos = std::min<int64_t>(oldLength, startPos);
    int64_t lastOffset = lastPos - lastScan;
    auto agrees = [&](int64_t n) {
        return n + lastOffset >= 0 && n + lastOffset < oldLength && old[n + lastOffset] == nw[n];
    };
    while (scan < end) {
        int64_t oldScore = 0;
        int64_t scsc = scan += len;
        for (; scan < end; ++scan) {
            len = static_cast<int64_t>(LongestMatch(sa, old, static_cast<size_t>(oldLength), nw + scan,
                                                    static_cast<size_t>(end - scan), pos));
            for (; scsc < scan + len; ++scsc)
                if (agrees(scsc)) ++oldScore;
            // A match no better than carrying on where the last one pointed is no reason to
            // start a run; one 8 bytes better is.
            if ((len == oldScore && len != 0) || len > oldScore + 8) break;
            if (agrees(scan)) --oldScore;
        }
        if (len == oldScore && scan != end) continue;
        int64_t score = 0, best = 0, lenForward = 0;
        for (int64_t i = 0; lastScan + i < scan && lastPos + i < oldLength;) {
            if (old[lastPos + i] == nw[lastScan + i]) ++score;
            ++i;
            if (score * 2 - i > best * 2 - lenForward) {
                best = score;
                lenForward = i;
            }
        }
        int64_t lenBack = 0;
        if (scan < end) {
            score = best = 0;
            for (int64_t i = 1; scan >= lastScan + i && pos >= i; ++i) {
                if (old[pos - i] == nw[scan - i]) ++score;
                if (score * 2 - i > best * 2 - lenBack) {
                    best = score;
                    lenBack = i;
                }
            }
        }
        if (lastScan + lenForward > scan - lenBack) {   // the two stretches overlap: split where best
            int64_t overlap = (lastScan + lenForward) - (scan - lenBack), lenSplit = 0;
            score = best = 0;
            for (int64_t i = 0; i < overlap; ++i) {
                if (nw[lastScan + lenForward - overlap + i] == old[lastPos + lenForward - overlap + i]) ++score;
                if (nw[scan - lenBack + i] == old[pos - lenBack + i]) --score;
                if (score > best) {
                    best = score;
                    lenSplit = i + 1;
                }
            }
            lenForward += lenSplit - overlap;
            lenBack -= lenSplit;
        }
        Control c;
        c.from = lastPos;
        c.add = static_cast<uint32_t>(lenForward);
        c.copy = static_cast<uint32_t>((scan - lenBack) - (lastScan + lenForward));
        out.push_back(c);
        lastScan = scan - lenBack;
        lastPos = pos - lenBack;
        lastOffset = pos - scan;
    }
}

// A difference frame: one standalone zstd frame of the controls (seek from where the last run
// ended, added, copied: 4 bytes each), then every added byte's difference, then the copied bytes.
// False when it cannot be made (memory, too many controls): the frame by prefix stands.
// place maps a byte of the new bytes to where it would be in the reference, sizes scaled.
bool PackDifference(const std::vector<Control>& controls, const char* bytes, size_t length, const char* reference,
                    int level, bool sparse, ZSTD_CCtx* cctx, std::string& frame);

bool MakeDifferenceFrame(const char* bytes, size_t length, const char* reference, size_t referenced,
                         const std::function<size_t(size_t)>& place, const PatchWriting& how, ZSTD_CCtx* cctx,
                         std::string& frame) {
    if (!referenced || !length) return false;
    const unsigned char* old = reinterpret_cast<const unsigned char*>(reference);
    const unsigned char* nw = reinterpret_cast<const unsigned char*>(bytes);
    std::vector<Control> controls;
    // One suffix array of the whole reference (what moved in a jimage or an archive of
    // resources moves by megabytes), scanned in parts of 4 MiB on a few threads: a part's edges
    // cost a run each, no more.
    const size_t kPart = 4 << 20;
    const size_t parts = std::max<size_t>(1, length / kPart);
    std::vector<std::vector<Control>> found(parts);
    std::vector<saidx_t> sa;
    try {
        sa.resize(referenced);
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (divsufsort(old, sa.data(), static_cast<saidx_t>(referenced)) != 0) return false;
    std::atomic<size_t> next(0);
    std::atomic<bool> failed(false);
    auto work = [&] {
        for (size_t i; !failed && (i = next++) < parts;) {
            const size_t begin = length * i / parts, end = length * (i + 1) / parts;
            try {
                ScanPart(sa.data(), old, static_cast<int64_t>(referenced), nw, static_cast<int64_t>(begin),
                         static_cast<int64_t>(end), static_cast<int64_t>(place(begin)), found[i]);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
    };
    std::vector<WorkerThread> helpers(std::min<size_t>(kMostThreads, parts) - 1);
    for (WorkerThread& helper : helpers) helper.Start(work);
    work();
    for (WorkerThread& helper : helpers) helper.Join();
    if (failed) return false;
    // The array is done with: packing holds its own content and compressor instead.
    std::vector<saidx_t>().swap(sa);
    for (auto& f : found) controls.insert(controls.end(), f.begin(), f.end());
    return PackDifference(controls, bytes, length, reference, how.differenceLevel, true, cctx, frame);
}

// Exact matches only, found by hashes of the reference's aligned 32-byte blocks: for packed or
// random data, where nothing is approximately alike, in a fraction of a suffix sort. What it
// saves over a frame by prefix is zstd's cost of a block per 128 KiB of matched bytes.
bool MakeMatchedFrame(const char* bytes, size_t length, const char* reference, size_t referenced,
                      const PatchWriting& how, ZSTD_CCtx* cctx, std::string& frame) {
    const size_t kBlock = 32;
    if (referenced < kBlock || length < kBlock) return false;
    const unsigned char* old = reinterpret_cast<const unsigned char*>(reference);
    const unsigned char* nw = reinterpret_cast<const unsigned char*>(bytes);
    const uint64_t kBase = 0x100000001b3ull;
    uint64_t top = 1;   // kBase to the power kBlock - 1
    for (size_t i = 1; i < kBlock; ++i) top *= kBase;
    auto hashOf = [&](const unsigned char* at) {
        uint64_t h = 0;
        for (size_t i = 0; i < kBlock; ++i) h = h * kBase + at[i];
        return h;
    };
    int bits = 1;
    while ((size_t{1} << bits) < referenced / kBlock * 2) ++bits;
    std::vector<uint32_t> table;
    try {
        table.assign(size_t{1} << bits, UINT32_MAX);
    } catch (const std::bad_alloc&) {
        return false;
    }
    auto slot = [&](uint64_t h) { return static_cast<size_t>((h * 0x9e3779b97f4a7c15ull) >> (64 - bits)); };
    for (size_t b = 0; b + kBlock <= referenced; b += kBlock) table[slot(hashOf(old + b))] = static_cast<uint32_t>(b);
    std::vector<Control> controls(1);   // the first copies what comes before any match
    size_t copyFrom = 0, pos = 0;
    uint64_t h = hashOf(nw);
    while (pos + kBlock <= length) {
        uint32_t b = table[slot(h)];
        if (b != UINT32_MAX && std::memcmp(old + b, nw + pos, kBlock) == 0) {
            size_t start = pos, from = b;
            while (start > copyFrom && from > 0 && old[from - 1] == nw[start - 1]) --start, --from;
            size_t end = pos + kBlock, to = b + kBlock;
            while (end < length && to < referenced && old[to] == nw[end]) ++end, ++to;
            controls.back().copy = static_cast<uint32_t>(start - copyFrom);
            Control c;
            c.from = static_cast<int64_t>(from);
            c.add = static_cast<uint32_t>(end - start);
            controls.push_back(c);
            copyFrom = pos = end;
            if (pos + kBlock <= length) h = hashOf(nw + pos);
            if (controls.size() > kPatchControlsMost) return false;
            continue;
        }
        if (pos + kBlock < length) h = (h - nw[pos] * top) * kBase + nw[pos + kBlock];
        ++pos;
    }
    controls.back().copy = static_cast<uint32_t>(length - copyFrom);
    return PackDifference(controls, bytes, length, reference, how.level, false, cctx, frame);
}

// A difference's frame from its controls: zstd at level, and where sparse is allowed and the
// content mostly zeros, bzip2 when smaller.
bool PackDifference(const std::vector<Control>& controls, const char* bytes, size_t length, const char* reference,
                    int level, bool sparse, ZSTD_CCtx* cctx, std::string& frame) {
    const unsigned char* old = reinterpret_cast<const unsigned char*>(reference);
    const unsigned char* nw = reinterpret_cast<const unsigned char*>(bytes);
    if (controls.size() > kPatchControlsMost) return false;
    std::string content(controls.size() * kPatchControlBytes + length, '\0');
    char* control = &content[0];
    char* added = control + controls.size() * kPatchControlBytes;
    size_t totalAdded = 0;
    for (const Control& c : controls) totalAdded += c.add;
    char* copied = added + totalAdded;
    int64_t at = 0;   // in the reference, where the last run's addition ended
    size_t made = 0;   // in the new bytes
    for (const Control& c : controls) {
        PutLittleAt(control, static_cast<uint32_t>(static_cast<int32_t>(c.from - at)), 4);
        PutLittleAt(control + 4, c.add, 4);
        PutLittleAt(control + 8, c.copy, 4);
        control += kPatchControlBytes;
        for (uint32_t i = 0; i < c.add; ++i) *added++ = static_cast<char>(nw[made + i] - old[c.from + i]);
        made += c.add;
        std::memcpy(copied, bytes + made, c.copy);
        copied += c.copy;
        made += c.copy;
        at = c.from + c.add;
    }
    if (made != length) return false;
    // A context of its own, gone afterwards: its workers' memory would stay with the thread's.
    std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)> own(ZSTD_createCCtx(), ZSTD_freeCCtx);
    if (!own) return false;
    cctx = own.get();
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, level);
    // The high level is where a difference's bytes shrink most; on a few threads, each job
    // seeing little of the one before, it costs a third of the time for a tenth of a percent.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_nbWorkers, static_cast<int>(kMostThreads));
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_jobSize, 4 << 20);
    // Runs of a difference are near each other: small tables keep each thread's memory small.
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, 22);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_chainLog, 22);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_hashLog, 21);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_overlapLog, 5);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_contentSizeFlag, 1);
    frame.resize(ZSTD_compressBound(content.size()));
    size_t n = ZSTD_compress2(cctx, &frame[0], frame.size(), content.data(), content.size());
    own.reset();   // its workers' tables, before bzip2 takes its own
    if (ZSTD_isError(n)) return false;
    frame.resize(n);
    // Where the old and new bytes mostly agree in place (a zip or a class archive with stamps and
    // offsets changed), the content is zeros with a byte here and there: bzip2's sorting packs
    // those into half of what zstd makes of them.
    size_t zeros = static_cast<size_t>(std::count(content.begin(), content.end(), '\0'));
    if (!sparse || zeros < content.size() / 10 * 9 || content.size() > UINT_MAX) return true;
    std::string packed(content.size() + content.size() / 100 + 600, '\0');
    unsigned int packedLength = static_cast<unsigned int>(packed.size());
    if (BZ2_bzBuffToBuffCompress(&packed[0], &packedLength, &content[0], static_cast<unsigned int>(content.size()), 9,
                                 0, 30) == BZ_OK &&
        packedLength < frame.size()) {
        packed.resize(packedLength);
        frame.swap(packed);
    }
    return true;
}

// Bytes a segment's making may hold: the views of its reference and new bytes, and then either
// a suffix array (4 bytes per byte of reference, freed before packing) or the hash table of
// exact matches, and the content, frame and bzip2 output of packing with zstd's workers
// (about 32 MiB each for the larger contents).
uint64_t MemoryFor(uint64_t referenced, uint64_t length, bool difference) {
    const uint64_t kWorker = 32ull << 20, kJob = 4ull << 20;
    uint64_t workers = std::min<uint64_t>(kMostThreads, length / kJob + 1) * kWorker;
    uint64_t packing = 3 * length + workers;
    uint64_t matching = difference ? 4 * referenced : referenced / 2;
    return referenced + length + std::max(matching, packing);
}

// Memory for the segments made at once. Two of the largest differences fit, side by side:
// their suffix sorts (one thread each) take most of a patch's time, and making stays under
// 1 GiB. A segment waits until what it needs fits beside what is taken.
struct Turns {
    std::mutex lock;
    std::condition_variable freed;
    uint64_t taken = 0;
    const uint64_t most = 2 * MemoryFor(kPatchReferenceMost, kPatchSegment, true);
};

class Turn {
public:
    Turn(Turns& turns, uint64_t bytes) : turns(turns), bytes(bytes) {
        std::unique_lock<std::mutex> hold(turns.lock);
        turns.freed.wait(hold, [&] { return turns.taken == 0 || turns.taken + bytes <= turns.most; });
        turns.taken += bytes;
    }
    ~Turn() {
        std::lock_guard<std::mutex> hold(turns.lock);
        turns.taken -= bytes;
        turns.freed.notify_all();
    }

private:
    Turns& turns;
    const uint64_t bytes;
};

// One segment: a frame by prefix and, where a difference may pay, a difference frame; the
// smaller one is kept. Differences wait for their memory (Turns).
bool MakeFrame(const PatchPlanned& p, size_t index, const PatchWriting& how, ZSTD_CCtx* cctx, Turns& differing,
               Job& job) {
    const PatchSegment& s = p.file.segments[index];
    uint64_t offset = static_cast<uint64_t>(index) * kPatchSegment;
    size_t length = static_cast<size_t>(std::min<uint64_t>(kPatchSegment, p.file.newSize - offset));
    const bool differ = how.by != PatchWriting::kPrefix && s.referenceLength &&
                        (p.tryDifference || how.by == PatchWriting::kDifference);
    // Taken before anything is mapped: a segment waiting for its turn holds no memory. A frame of
    // exact matches (below) holds its content and frame as a difference does.
    const bool matches = how.by == PatchWriting::kBest && s.referenceLength;
    std::unique_ptr<Turn> turn(differ || matches ? new Turn(differing, MemoryFor(s.referenceLength, length, differ))
                                                 : nullptr);
    MappedFile in, old;
    size_t got = 0, referenced = 0;
    if (!in.Open(p.newPath)) return false;
    const char* bytes = in.View(offset, length, got);
    if (!bytes || got != length) return false;
    const char* reference = nullptr;
    if (s.referenceLength) {
        reference = old.Open(p.oldPath) ? old.View(s.referenceOffset, s.referenceLength, referenced) : nullptr;
        if (!reference || referenced != s.referenceLength) return false;
    }
    job.difference = false;
    if (!MakePrefixFrame(bytes, length, reference, referenced, how.level, cctx, job.frame)) return false;
    if (!differ) {
        std::string matched;
        if (matches && MakeMatchedFrame(bytes, length, reference, referenced, how, cctx, matched) &&
            matched.size() < job.frame.size()) {
            job.frame.swap(matched);
            job.difference = true;
        }
        return true;
    }
    auto place = [&](size_t at) {
        long double scaled = static_cast<long double>(offset + at) * p.file.oldSize / p.file.newSize;
        return static_cast<size_t>(std::min<long double>(
                referenced, std::max<long double>(0, scaled - static_cast<long double>(s.referenceOffset))));
    };
    std::string difference;
    const bool made = MakeDifferenceFrame(bytes, length, reference, referenced, place, how, cctx, difference);
    if (made && (how.by == PatchWriting::kDifference || difference.size() < job.frame.size())) {
        job.frame.swap(difference);
        job.difference = true;
    }
    return true;
}

// Compresses every segment on a few threads; the frames are appended to out in order, with no
// more of them held than the threads can run ahead.
bool WriteFrames(std::vector<PatchPlanned>& plan, const PatchWriting& how, std::FILE* out) {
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
    Turns differing;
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
            bool ok = cctx && MakeFrame(plan[job.file], job.segment, how, cctx.get(), differing, job);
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
            if (job.difference) plan[job.file].file.method = kPatchByDifference;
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
        index += static_cast<char>(f.method);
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
    planned.tryDifference = !f.whole && f.oldSize && Structured(newPath, f.newSize);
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
    if (!data || !WriteFrames(plan, how, data.get()) || std::fflush(data.get()) != 0) {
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
