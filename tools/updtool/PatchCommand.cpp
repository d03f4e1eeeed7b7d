// updtool patch: a patch package (install type 5) of what changed between two trees, its archive
// written by the library (installer/PatchWriter.cpp), and the catalog's patch keys for it.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "crypto/Sha256.h"
#include "installer/Package.h"
#include "installer/PatchArchive.h"
#include "model/TUDRecord.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"
#include "platform/SystemMemory.h"

#include <algorithm>
#include <cstdio>
#include <map>

// Builds patch packages from two directory trees, lists what a patch holds, and makes and checks
// the three catalog keys that announce one. PatchCommand plans the changes, writes a temporary
// archive beside the output, wraps it in a package and moves that into place once it has been read
// back. ReadPatchPackage is the shared way to a patch's index, used for the listing and by
// PatchEntryLines, which turns an existing package into catalog lines. PatchKeyFindings runs
// PatchEntryLines on the package found and compares the result with the keys a catalog already
// holds.
int PatchCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2,
                        {"--old", "--new", "-o", "--id", "--name", "--desc", "--dest", "--requires", "--by"}, args,
                        error))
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
    // INSTALL_PATCH lies outside the range PackRefusal accepts, so INSTALL_MOVE stands in for it
    // here; the id and destination checks still apply, and the real type is set once they pass.
    std::string refusal = PackRefusal(record.id, record.requires, INSTALL_MOVE, record.destination);
    if (!refusal.empty()) return Refused(refusal);
    record.installType = INSTALL_PATCH;
    PatchWriting how;
    if (args.options.count("--by")) {
        const std::string by = args.options["--by"];
        if (by == "prefix")
            how.by = PatchWriting::kPrefix;
        else if (by == "difference")
            how.by = PatchWriting::kDifference;
        else if (by != "best")
            return UsageError("--by needs best, prefix or difference");
    }

    // Differences are made side by side within a memory bound that counts what they hold, not
    // what the allocator keeps of their freed blocks.
    ReturnLargeBlocksAtOnce();
    std::vector<PatchPlanned> plan;
    std::string problem;
    if (!PlanPatch(args.options["--old"], args.options["--new"], plan, problem)) return Failure(problem);

    const std::string out = args.options["-o"];
    std::string stem = FileNamePart(MoxStr(out)).Str();
    // An output of dist/app.upd gives the stem app and so the archive dist/app.patch. The size
    // must exceed 4, so a file named just .upd keeps that name as its stem instead of ending up
    // with none.
    if (stem.size() > 4 && stem.compare(stem.size() - 4, 4, ".upd") == 0) stem.resize(stem.size() - 4);
    if (stem.empty()) return Failure("the output " + out + " does not end in a file name");
    const std::string folder = out.substr(0, out.size() - FileNamePart(MoxStr(out)).Length());
    const std::string archive = folder + stem + ".patch";
    if (!WritePatchArchive(plan, archive, problem, how)) return Failure(problem);
    uint64_t archiveSize = 0;
    FileSize(archive, archiveSize);
    // Keeps the archive 1024 bytes short of the 32-bit maximum: 4294967295 - 1024 = 4294966271 is
    // the largest size accepted.
    if (archiveSize > 0xFFFFFFFFull - 1024) {
        std::remove(archive.c_str());
        return Failure("the patch is too large for a package");
    }
    record.sizeText = ReadableSize(archiveSize);
    record.payloadPath = archive;
    // The package is built under a second name in the same folder, so an existing package at the
    // output path stays untouched until ReplaceFile.
    const std::string fresh = out + ".new";
    std::remove(fresh.c_str());
    WritePackageSummingPayload(record, fresh);
    std::remove(archive.c_str());
    PackageInfo written;
    // The conditions run left to right, so ReplaceFile is reached only for a package that reads
    // back without a problem and with the archive's exact length.
    if (!ReadPackage(fresh, written, false) || !written.problem.empty() || written.payloadLength != archiveSize ||
        !ReplaceFile(fresh, out)) {
        std::remove(fresh.c_str());
        return Failure("cannot write the package " + out);
    }
    size_t patched = 0, whole = 0;
    for (const PatchPlanned& p : plan) (p.file.whole ? whole : patched)++;
    std::printf("%s: %s, id %d, %u patched and %u new files, payload %s, checksum %s\n", out.c_str(),
                EscapeControls(record.name).c_str(), record.id, static_cast<unsigned>(patched),
                static_cast<unsigned>(whole), ReadableSize(archiveSize).c_str(), Hex(record.crc).c_str());
    return EXIT_OK;
}

namespace {

// The offset and length in info must come from reading the package at the same path, since they
// tell ReadPatchIndex where the payload lies in it.
bool ReadPatchPackage(const std::string& path, const PackageInfo& info, PatchIndex& index, std::string& problem) {
    if (!info.hasPayload) {
        problem = "no payload";
        return false;
    }
    return ReadPatchIndex(path, index, problem, info.payloadOffset, info.payloadLength);
}

}   // namespace

// The listing gets a short verdict and the reason goes through Failure, whose return value is
// dropped because the caller learns of the refusal from false.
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

// The last element of lines must already be the closing brace, and end() - 1 is invalid on an
// empty vector. The order url, checksum, byte count matters, because PatchKeyFindings picks the
// lines by index.
void AppendPatchLines(std::vector<std::string>& lines, const std::string& url, const std::string& sha256,
                      uint64_t bytes) {
    std::vector<std::string> keys = {"patch: \"" + url + "\"", "patchsha256: " + sha256,
                                     "patchbytes: " + std::to_string(bytes)};
    lines.insert(lines.end() - 1, keys.begin(), keys.end());   // before the closing brace
}

// Nothing is appended until the package, its type and id, its index and the url have passed. The
// length test comes after the append, so a caller must discard lines when this returns false.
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
    // Measures the finished lines, since the key and the quotes count too: they add 9 characters
    // to the url.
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
    // Eighteen digits reach 999999999999999999, which fits a signed 64-bit integer; nineteen need
    // not. Signs, blanks and an empty value are turned down as well.
    if (key == "patchbytes:" &&
        (value.empty() || value.find_first_not_of("0123456789") != std::string::npos || value.size() > 18))
        return "\"" + value + "\" is no byte count: the patch is not used";
    if (key == "patch:" && FileNamePart(MoxStr(value)).IsEmpty())
        return "the patch url " + value + " does not end in a file name: the patch is not used";
    return std::string();
}

// The map must hold nothing but keys that IsPatchKey accepts, colon included: a count of 3 then
// proves that all three are there and keeps keys.at from throwing.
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
    // A bare pair of braces serves as a scratch entry, so PatchEntryLines leaves the url line at
    // index 1, the checksum at 2 and the byte count at 3.
    std::vector<std::string> lines = {"{", "}"};
    std::string problem;
    if (!PatchEntryLines(full, foundPath, keys.at("patch:"), lines, problem)) {
        findings.push_back(problem);
        return findings;
    }
    // The key, colon and space take 13 characters, so substr(13) is the bare digest; SameSha256 is
    // asked only when the texts differ.
    if (lines[2] != "patchsha256: " + keys.at("patchsha256:") &&
        !SameSha256(lines[2].substr(13), keys.at("patchsha256:")))
        findings.push_back("patchsha256: does not match " + foundPath);
    if (lines[3] != "patchbytes: " + keys.at("patchbytes:"))
        findings.push_back("patchbytes: " + keys.at("patchbytes:") + " but " + foundPath + " has " +
                           lines[3].substr(12));
    return findings;
}
