// updtool patch: a patch package (install type 5) that carries what changed between two trees,
// and the catalog's patch keys for it.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "installer/Package.h"
#include "installer/PatchArchive.h"
#include "model/TUDRecord.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"

#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {

const int kPatchLevel = 19;
const unsigned kMostThreads = 4;

struct Planned {
    PatchFile file;
    std::string oldPath, newPath;
};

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

bool HashFile(const std::string& path, std::string& hex, uint64_t& bytes) { return Sha256File(path, hex, bytes); }

// One segment: the new bytes compressed with the old file's window around them as the prefix.
bool MakeFrame(const Planned& p, size_t index, ZSTD_CCtx* cctx, std::string& frame) {
    const PatchSegment& s = p.file.segments[index];
    uint64_t offset = static_cast<uint64_t>(index) * kPatchSegment;
    size_t length = static_cast<size_t>(std::min<uint64_t>(kPatchSegment, p.file.newSize - offset));
    MappedFile in, old;
    size_t got = 0;
    if (!in.Open(p.newPath)) return false;
    const char* bytes = in.View(offset, length, got);
    if (!bytes || got != length) return false;
    ZSTD_CCtx_reset(cctx, ZSTD_reset_session_and_parameters);
    ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, kPatchLevel);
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
bool WriteFrames(std::vector<Planned>& plan, std::FILE* out) {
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
            bool ok = cctx && MakeFrame(plan[job.file], job.segment, cctx.get(), job.frame);
            std::lock_guard<std::mutex> hold(lock);
            job.done = true;
            job.failed = !ok;
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned i = 0; i < threads; ++i) pool.emplace_back(work);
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
    for (std::thread& t : pool) t.join();
    return !failed;
}

std::string IndexBytes(const std::vector<Planned>& plan) {
    std::string index;
    for (const Planned& p : plan) {
        const PatchFile& f = p.file;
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

// Pairs the files of NEW with those of OLD by relative path: the same bytes are left out, a
// changed file becomes a patch, a file only in NEW is carried whole.
bool PlanPatch(const std::string& oldRoot, const std::string& newRoot, std::vector<Planned>& plan,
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
        Planned p;
        p.file.path = pair.first;
        p.newPath = pair.second;
        p.oldPath = folders ? (fs::u8path(oldRoot) / fs::u8path(pair.first)).u8string() : oldRoot;
        if (p.file.path.size() > kPatchPathMost) {
            problem = "the path " + p.file.path + " is longer than a patch can carry";
            return false;
        }
        if (!HashFile(p.newPath, p.file.newSha256, p.file.newSize)) {
            problem = "cannot read " + p.newPath;
            return false;
        }
        p.file.whole = !fs::is_regular_file(fs::u8path(p.oldPath), ec);
        if (!p.file.whole) {
            if (!HashFile(p.oldPath, p.file.oldSha256, p.file.oldSize)) {
                problem = "cannot read " + p.oldPath;
                return false;
            }
            if (p.file.oldSize == p.file.newSize && p.file.oldSha256 == p.file.newSha256) continue;
        }
        p.file.segments.resize(static_cast<size_t>(PatchSegmentCount(p.file.newSize)));
        for (size_t s = 0; s < p.file.segments.size(); ++s) {
            if (p.file.whole || p.file.oldSize == 0) continue;
            PatchReferenceFor(static_cast<uint64_t>(s) * kPatchSegment, p.file.oldSize, p.file.newSize,
                              p.file.segments[s].referenceOffset, p.file.segments[s].referenceLength);
        }
        plan.push_back(std::move(p));
    }
    if (plan.size() > kPatchFilesMost) {
        problem = "more changed files than a patch can carry";
        return false;
    }
    return true;
}

bool WriteArchive(std::vector<Planned>& plan, const std::string& path, std::string& problem) {
    const std::string frames = path + ".frames";
    RemoveFile(frames);   // made new: never written through what is at the name
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> data(CreateNewFile(frames), std::fclose);
    if (!data || !WriteFrames(plan, data.get()) || std::fflush(data.get()) != 0) {
        data.reset();
        std::remove(frames.c_str());
        problem = "cannot make the patch (out of memory or cannot write " + frames + ")";
        return false;
    }
    std::string index = IndexBytes(plan);
    if (index.size() > kPatchIndexMost) {
        problem = "the patch's index is longer than an updater reads";
        return false;
    }
    std::string head(kPatchMagic, sizeof kPatchMagic);
    PutLittle(head, kPatchVersion, 4);
    PutLittle(head, plan.size(), 4);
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
    if (!ok || std::fclose(out.release()) != 0) {
        problem = "cannot write " + path;
        return false;
    }
    return true;
}

}   // namespace

int PatchCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {"--old", "--new", "-o", "--id", "--name", "--desc", "--dest", "--requires"},
                        args, error))
        return UsageError(error);
    if (!args.positional.empty()) return UsageError("unexpected argument " + args.positional[0]);
    for (const char* required : {"--old", "--new", "-o", "--name", "--id"}) {
        if (!args.options.count(required)) return UsageError(std::string("patch needs ") + required);
    }
    TUDRecord record(STATUS_AVAILABLE);
    record.name = args.options["--name"];
    if (!ParseInt(args.options["--id"], record.id)) return UsageError("--id needs a whole number");
    if (args.options.count("--desc")) record.description = args.options["--desc"];
    if (args.options.count("--dest")) record.destination = args.options["--dest"];
    if (args.options.count("--requires") && !ParseIdList(args.options["--requires"], record.requires))
        return UsageError("--requires needs whole numbers separated by commas");
    std::string refusal = PackRefusal(record.id, record.requires, INSTALL_MOVE, record.destination);
    if (!refusal.empty()) return Refused(refusal);
    record.installType = INSTALL_PATCH;

    std::vector<Planned> plan;
    std::string problem;
    if (!PlanPatch(args.options["--old"], args.options["--new"], plan, problem)) return Failure(problem);

    const std::string out = args.options["-o"];
    std::string stem = FileNamePart(MoxStr(out)).Str();
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".upd") == 0) stem.resize(stem.size() - 4);
    if (stem.empty()) return Failure("the output " + out + " does not end in a file name");
    const std::string folder = out.substr(0, out.size() - FileNamePart(MoxStr(out)).Length());
    const std::string archive = folder + stem + ".patch";
    if (!WriteArchive(plan, archive, problem)) return Failure(problem);
    uint64_t archiveSize = 0;
    FileSize(archive, archiveSize);
    if (archiveSize > 0xFFFFFFFFull - 1024) {
        std::remove(archive.c_str());
        return Failure("the patch is too large for a package");
    }
    record.sizeText = ReadableSize(archiveSize);
    record.payloadPath = archive;
    const std::string fresh = out + ".new";
    std::remove(fresh.c_str());
    WritePackageSummingPayload(record, fresh);
    std::remove(archive.c_str());
    PackageInfo written;
    if (!ReadPackage(fresh, written, false) || !written.problem.empty() || written.payloadLength != archiveSize ||
        !ReplaceFile(fresh, out)) {
        std::remove(fresh.c_str());
        return Failure("cannot write the package " + out);
    }
    size_t patched = 0, whole = 0;
    for (const Planned& p : plan) (p.file.whole ? whole : patched)++;
    std::printf("%s: %s, id %d, %u patched and %u new files, payload %s, checksum %s\n", out.c_str(),
                EscapeControls(record.name).c_str(), record.id, static_cast<unsigned>(patched),
                static_cast<unsigned>(whole), ReadableSize(archiveSize).c_str(), Hex(record.crc).c_str());
    return EXIT_OK;
}

namespace {

bool ReadPatchPackage(const std::string& path, const PackageInfo& info, PatchIndex& index, std::string& problem) {
    if (!info.hasPayload) {
        problem = "no payload";
        return false;
    }
    return ReadPatchIndex(path, index, problem, info.payloadOffset, info.payloadLength);
}

}   // namespace

bool PrintPatchFiles(const std::string& path, const PackageInfo& info) {
    PatchIndex index;
    std::string problem;
    if (!ReadPatchPackage(path, info, index, problem)) {
        std::printf("patch: refused\n");
        Failure(path + ": the patch is refused: " + problem);
        return false;
    }
    std::printf("patch files: %u\n", static_cast<unsigned>(index.files.size()));
    for (const PatchFile& f : index.files) {
        uint64_t frames = 0;
        for (const PatchSegment& s : f.segments) frames += s.frameLength;
        if (f.whole)
            std::printf("  new %s: %llu bytes, sha256 %s, carried in %llu bytes\n", EscapeControls(f.path).c_str(),
                        static_cast<unsigned long long>(f.newSize), f.newSha256.c_str(),
                        static_cast<unsigned long long>(frames));
        else
            std::printf("  patch %s: %llu bytes, sha256 %s, from %llu bytes, sha256 %s, in %llu bytes\n",
                        EscapeControls(f.path).c_str(), static_cast<unsigned long long>(f.newSize), f.newSha256.c_str(),
                        static_cast<unsigned long long>(f.oldSize), f.oldSha256.c_str(),
                        static_cast<unsigned long long>(frames));
    }
    return true;
}

void AppendPatchLines(std::vector<std::string>& lines, const std::string& url, const std::string& sha256,
                      uint64_t bytes) {
    std::vector<std::string> keys = {"patch: \"" + url + "\"", "patchsha256: " + sha256,
                                     "patchbytes: " + std::to_string(bytes)};
    lines.insert(lines.end() - 1, keys.begin(), keys.end());   // before the closing brace
}

bool PatchEntryLines(const PackageInfo& full, const std::string& patchPath, const std::string& url,
                     std::vector<std::string>& lines, std::string& problem) {
    PackageInfo patch;
    PatchIndex index;
    if (!ReadPackage(patchPath, patch, true, true) || !patch.problem.empty()) {
        problem = patchPath + ": " + patch.problem;
        return false;
    }
    if (patch.installType != INSTALL_PATCH || patch.id != full.id) {
        problem = patchPath + " is no patch package of id " + std::to_string(full.id);
        return false;
    }
    if (!ReadPatchPackage(patchPath, patch, index, problem)) {
        problem = patchPath + ": the patch is refused: " + problem;
        return false;
    }
    if (FileNamePart(MoxStr(url)).IsEmpty()) {
        problem = "the url " + url + " does not end in a file name";
        return false;
    }
    if (!CatalogSafe("patch", url, problem)) return false;
    AppendPatchLines(lines, url, patch.sha256, patch.bytes);
    for (const std::string& line : lines)
        if (static_cast<int>(line.size()) > CATALOG_LINE_LIMIT) {
            problem = "the patch url is longer than a catalog line";
            return false;
        }
    return true;
}

bool IsPatchKey(const std::string& key) { return key == "patch:" || key == "patchsha256:" || key == "patchbytes:"; }

std::string PatchKeyProblem(const std::string& key, const std::string& value) {
    if (key == "patchsha256:" && !IsSha256Text(value))
        return "\"" + value + "\" is no SHA-256 of 64 hex digits: the patch is not used";
    if (key == "patchbytes:" &&
        (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18))
        return "\"" + value + "\" is no byte count: the patch is not used";
    if (key == "patch:" && FileNamePart(MoxStr(value)).IsEmpty())
        return "the patch url " + value + " does not end in a file name: the patch is not used";
    return std::string();
}

std::vector<std::string> PatchKeyFindings(const PackageInfo& full, const std::map<std::string, std::string>& keys,
                                          const std::string& foundPath) {
    std::vector<std::string> findings;
    if (keys.empty()) return findings;
    if (keys.size() != 3) {
        findings.push_back("patch:, patchsha256: and patchbytes: go together; without all three the patch is not used");
        return findings;
    }
    if (foundPath.empty()) {
        findings.push_back("no package for the patch " + keys.at("patch:"));
        return findings;
    }
    std::vector<std::string> lines = {"{", "}"};
    std::string problem;
    if (!PatchEntryLines(full, foundPath, keys.at("patch:"), lines, problem)) {
        findings.push_back(problem);
        return findings;
    }
    if (lines[2] != "patchsha256: " + keys.at("patchsha256:") &&
        !SameSha256(lines[2].substr(13), keys.at("patchsha256:")))
        findings.push_back("patchsha256: does not match " + foundPath);
    if (lines[3] != "patchbytes: " + keys.at("patchbytes:"))
        findings.push_back("patchbytes: " + keys.at("patchbytes:") + " but " + foundPath + " has " +
                           lines[3].substr(12));
    return findings;
}
