// Update packages: opening and checking them, writing them, and the sampled payload checksum.
#include "installer/Package.h"

#include "MoxDepot/Utilities.h"
#include "chunkfile/BlockBuffer.h"
#include "chunkfile/ChunkFileReader.h"
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "crypto/Sha256.h"
#include "platform/EventLog.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const size_t READ_BLOCK = 256 * 1024;   // stays in cache while its sample is summed

const char* const CORRUPT_PACKAGE = "Failed CRC test. Currupt .upd file";

}  // namespace

size_t SampleBytes(const void* data, size_t count, uint64_t offset, unsigned char* sample) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t skip = static_cast<size_t>((4 - offset % 4) % 4);   // bytes before the next group starts
    if (skip >= count) return 0;
    p += skip;
    count -= skip;
    const size_t n = (count + 3) / 4;   // groups that start here
    size_t i = 0;
#if defined(__SSE2__)
    // Sixteen groups at a time: keep the low byte of every 32-bit lane and pack the lanes.
    const __m128i lowByte = _mm_set1_epi32(0xFF);
    for (; 4 * i + 64 <= count; i += 16) {
        const __m128i* in = reinterpret_cast<const __m128i*>(p + 4 * i);
        __m128i v0 = _mm_and_si128(_mm_loadu_si128(in), lowByte);
        __m128i v1 = _mm_and_si128(_mm_loadu_si128(in + 1), lowByte);
        __m128i v2 = _mm_and_si128(_mm_loadu_si128(in + 2), lowByte);
        __m128i v3 = _mm_and_si128(_mm_loadu_si128(in + 3), lowByte);
        __m128i packed = _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(sample + i), packed);
    }
#endif
    // Four groups at a time from two 8-byte loads (little-endian, as on every target).
    for (; 4 * i + 16 <= count; i += 4) {
        uint64_t a, b;
        std::memcpy(&a, p + 4 * i, 8);
        std::memcpy(&b, p + 4 * i + 8, 8);
        uint32_t four = static_cast<uint32_t>(a & 0xFF) | static_cast<uint32_t>((a >> 24) & 0xFF00) |
                        static_cast<uint32_t>((b & 0xFF) << 16) | static_cast<uint32_t>((b >> 8) & 0xFF000000u);
        std::memcpy(sample + i, &four, 4);
    }
    for (; i < n; ++i) sample[i] = p[4 * i];
    return n;
}

void SampledCrc::FeedSample(const unsigned char* sample, size_t count, uint64_t rawCount) {
    // zlib's CRC-32 has the same polynomial, preset and complement.
    if (count > 0) {
        value = static_cast<uint32_t>(crc32(value, sample, static_cast<uInt>(count)));
        lastFed = sample[count - 1];
    }
    fed += count;
    total += rawCount;
}

void SampledCrc::Feed(const void* data, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned char sample[4096];
    while (count > 0) {
        size_t piece = std::min(count, 4 * sizeof sample);
        FeedSample(sample, SampleBytes(p, piece, total, sample), piece);
        p += piece;
        count -= piece;
    }
}

uint32_t SampledCrc::Value() const {
    // The read that meets the end finds no new group and feeds the last one again.
    if (total > 0 && total % 4 == 0) return static_cast<uint32_t>(crc32(value, &lastFed, 1));
    return value;
}

void SampledCrc::Append(const SampledCrc& later) {
    if (later.fed > 0) {
        value = static_cast<uint32_t>(crc32_combine(value, later.value, static_cast<z_off_t>(later.fed)));
        lastFed = later.lastFed;
    }
    fed += later.fed;
    total += later.total;
}

namespace {

// Files at least this big are summed in parts at once, each by a thread of its own; the parts'
// checksums combine into the whole file's. Above the upper bound the sample count of a part
// could overflow zlib's 32-bit offsets on some targets, so such files are summed in one go.
const uint64_t SPLIT_MIN = 4 * 1024 * 1024;
const unsigned SPLIT_PARTS = 4;   // a part keeps a processor busy; more only share the memory's pace
const uint64_t SPLIT_MAX = 0xFFFFFFFFull;

// Feeds up to count bytes from offset; false on a read error. Stops at the end of the stream.
bool SumRange(std::istream& in, uint64_t offset, uint64_t count, SampledCrc& sum) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    if (!in) return false;
    BlockBuffer block(READ_BLOCK);
    while (count > 0 && in) {
        size_t piece = static_cast<size_t>(std::min<uint64_t>(count, READ_BLOCK));
        in.read(block.Data(), static_cast<std::streamsize>(piece));
        std::streamsize got = in.gcount();
        if (got <= 0) break;
        sum.Feed(block.Data(), static_cast<size_t>(got));
        count -= static_cast<uint64_t>(got);
    }
    return !in.bad();
}

bool SumFileRange(const MoxStr& path, uint64_t offset, uint64_t count, SampledCrc& sum) {
    std::ifstream in(path.CStr(), std::ios::in | std::ios::binary);
    return in.is_open() && SumRange(in, offset, count, sum);
}

}  // namespace

bool ComputeFileCrc(MoxStr path, uint32_t& crc) {
    std::ifstream in(path.CStr(), std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    const uint64_t size = end > 0 ? static_cast<uint64_t>(end) : 0;
    SampledCrc sum;
    if (size < SPLIT_MIN || size > SPLIT_MAX) {
        if (!SumRange(in, 0, UINT64_MAX, sum)) return false;
        crc = sum.Value();
        return true;
    }
    in.close();
    // Every part but the last ends on a group boundary, so the next one's groups start at its start.
    const unsigned processors = std::max(2u, std::thread::hardware_concurrency());
    const unsigned parts = std::min(SPLIT_PARTS, processors);
    const uint64_t partSize = (size / parts) & ~uint64_t(3);
    std::vector<SampledCrc> sums(parts);
    std::vector<char> read(parts, 0);
    auto sumPart = [&](unsigned part) {
        const uint64_t from = part * partSize;
        const uint64_t count = part + 1 == parts ? size - from : partSize;
        read[part] = SumFileRange(path, from, count, sums[part]) && sums[part].Count() == count;
    };
    std::vector<std::thread> helpers;
    for (unsigned part = 1; part < parts; ++part) {
        try {
            helpers.emplace_back(sumPart, part);
        } catch (...) {
            sumPart(part);   // no thread to be had
        }
    }
    sumPart(0);
    for (std::thread& helper : helpers) helper.join();
    for (unsigned part = 0; part < parts; ++part) {
        if (!read[part]) return false;
        sum.Append(sums[part]);
    }
    crc = sum.Value();
    return true;
}

bool ComputeStreamCrc(std::istream& in, uint64_t offset, uint64_t count, uint32_t& crc, uint64_t* bytesRead) {
    SampledCrc sum;
    bool readable = SumRange(in, offset, count, sum);
    crc = sum.Value();
    if (bytesRead) *bytesRead = sum.Count();
    in.clear();
    return readable && sum.Count() == count;
}

MoxStr ResolveDestination(MoxStr destination, MoxStr installFolder) {
    const int placeholderLength = static_cast<int>(std::strlen(INSTALLDIR_PLACEHOLDER));
    if (std::strncmp(destination.CStr(), INSTALLDIR_PLACEHOLDER, placeholderLength) != 0) return destination;
    MoxStr rest = destination;
    rest.DropLeft(placeholderLength);
    if (!rest.IsEmpty() && IsPathSeparator(rest.GetAt(0))) rest.DropLeft(1);
    return EnsureTrailingSeparator(installFolder + rest);
}

bool IsUsablePayloadName(MoxStr fileName) {
    const char* name = fileName.CStr();
    return !fileName.IsEmpty() && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 &&
           FileNamePart(fileName).Length() == fileName.Length() && !IsReservedDeviceName(fileName.Str());
}

std::string PartialName(const std::string& payload) {
    static std::atomic<unsigned> serial{0};
    unsigned mark = static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                    (serial++ * 2654435761u);
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".part-%08x", mark);
    return payload + suffix;
}

namespace {

// A checked payload takes its own name, unless a move would put it into the folder it lies in:
// then the file of that name is the one it replaces, which stays until the install.
bool PlacePayload(TUDRecord& record, const std::string& partial, const std::string& payload) {
    std::string folder = payload.substr(0, payload.size() - record.fileName.size());
    if (record.installType == INSTALL_MOVE && !record.destination.empty() &&
        IsSameFile(EnsureTrailingSeparator(MoxStr(record.destination)).Str(), folder.empty() ? "." : folder))
        return true;
    record.payloadPath = payload;
    if (RenameReplacing(partial, payload)) return true;
    // The name may be held open by another updater that put the same payload there.
    RemoveFile(partial);
    uint32_t crc = 0;
    return ComputeFileCrc(MoxStr(payload), crc) && crc == record.crc;
}

}  // namespace

namespace {
void OpenPackageFile(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                     const RecordLookup& listed, StreamedPayload* streamed);
}

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 StreamedPayload* streamed) {
    OpenPackageFile(record, path, folders, nullptr, streamed);
}

void OpenPackage(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                 const RecordLookup& listed) {
    OpenPackageFile(record, path, folders, listed, nullptr);
}

namespace {

void OpenPackageFile(TUDRecord& record, const std::string& path, const PackageFolders& folders,
                     const RecordLookup& listed, StreamedPayload* streamed) {
    const TUDRecord untouched = record;
    record.packagePath = path;
    // A package fetched for a listed update must be that update: its id is not to replace the list's.
    const int32_t listedId = record.id;
    const bool forListedEntry = record.status == STATUS_AVAILABLE && listedId >= 0;
    ChunkFileReader reader;
    bool usable = reader.Open(MoxStr(path), UPDATEFILE) == 1 && reader.FindChunk(UPDATEDATA);
    if (usable) {
        MoxStr newName, newSize, newDescription, newDestination, newPayload;
        std::string partialPayload;   // a payload just extracted, under its temporary name
        std::string finalPayload;     // and the name it takes once checked
        bool crcPassed = false;
        bool payloadSkipped = false;
        // The checksum of a payload extracted here, summed from the bytes as they were written.
        bool extractedSummed = false;
        SampledCrc extracted;
        uint32_t extractedCrc = 0;
        while (reader.NextChunk()) {
            const int32_t tag = reader.CurrentTag();
            if (tag == UPDATE_NAME) {
                reader.ReadString(newName);
            } else if (tag == UPDATE_DESCRIPTION) {
                reader.ReadString(newDescription);
            } else if (tag == UPDATE_DESTLOC) {
                reader.ReadString(newDestination);
            } else if (tag == UPDATE_SIZE) {
                reader.ReadString(newSize);
            } else if (tag == UPDATE_ID) {
                reader.ReadInt(record.id);
            } else if (tag == UPDATE_CRC) {
                reader.ReadInt(record.crc);
            } else if (tag == UPDATE_INSTALLTYPE) {
                reader.ReadInt(record.installType);
            } else if (tag == UPDATE_REQUIRES) {
                int32_t required = 0;
                reader.ReadInt(required);
                record.requires.push_back(required);
            } else if (tag == UPDATE_FILENAME) {
                MoxStr text;
                reader.ReadString(text);
                record.fileName = FileNamePart(text).Str();
            } else if (tag == UPDATE_FILE) {
                crcPassed = false;
                extractedSummed = false;
                payloadSkipped = false;
                // What an earlier payload chunk extracted is not the payload any more.
                if (!partialPayload.empty()) RemoveFile(partialPayload);
                partialPayload.clear();
                if (listed && record.id >= 0 && listed(record.id)) {
                    // The id is taken: the package is not wanted, its payload need not be read.
                    payloadSkipped = true;
                    reader.SkipChunk();
                    continue;
                }
                if (!IsUsablePayloadName(MoxStr(record.fileName))) {
                    // The name comes from the network: without a proper file name the payload
                    // would not be a file inside the download folder. Nothing is written.
                    newPayload.Empty();
                    record.payloadPath.clear();
                    reader.SkipChunk();
                    continue;
                }
                newPayload = MoxStr(folders.downloadFolder) + record.fileName.c_str();
                record.payloadPath = newPayload.Str();
                // A file of that name stays until its replacement is whole and checked: the
                // download folder may be the game's own folder, holding the file to replace.
                uint32_t present = 0;
                if (FileExists(newPayload) && ComputeFileCrc(newPayload, present) && present == record.crc) {
                    crcPassed = true;
                    partialPayload.clear();
                    reader.SkipChunk();
                } else if (streamed && !streamed->taken && !streamed->path.empty() &&
                           streamed->offset == reader.Position() && streamed->length == reader.Length()) {
                    // Written out of these very bytes as they arrived, and summed on the way.
                    streamed->taken = true;
                    LogEvent("payload of " + path + " taken from the download");
                    partialPayload = streamed->path;
                    extractedCrc = streamed->crc;
                    extractedSummed = true;
                    finalPayload = newPayload.Str();
                    newPayload = MoxStr(partialPayload);
                    reader.SkipChunk();
                } else {
                    partialPayload = PartialName(newPayload.Str());
                    extracted = SampledCrc();
                    auto sum = [&extracted](const char* data, size_t count) { extracted.Feed(data, count); };
                    // Opened to install, the payload is flushed before it is put in place:
                    // it goes to the disk while it is copied. A folder scan's need not.
                    if (reader.ExtractToFile(MoxStr(partialPayload), sum, !listed)) {
                        extractedSummed = true;
                        extractedCrc = extracted.Value();
                        finalPayload = newPayload.Str();
                        newPayload = MoxStr(partialPayload);
                    } else {
                        RemoveFile(partialPayload);
                        partialPayload.clear();
                        newPayload.Empty();
                    }
                }
            } else {
                reader.SkipChunk();
            }
        }
        record.name = newName.Str();
        record.sizeText = newSize.Str();
        record.description = newDescription.Str();
        record.destination = newDestination.Str();
        record.payloadPath = newPayload.Str();
        reader.Close();
        if (payloadSkipped) {
            if (listed(record.id)) return;   // the caller drops it; nothing was written
            // A later chunk gave another id, one not listed: the payload is wanted after all.
            record = untouched;
            OpenPackageFile(record, path, folders, nullptr, nullptr);
            return;
        }

        if (!record.destination.empty()) {
            record.destination =
                ResolveDestination(MoxStr(record.destination), MoxStr(folders.installFolder)).Str();
            if (record.destination.empty()) {
                // The payload stays as extracted; the next opening checks it again.
                if (!partialPayload.empty()) PlacePayload(record, partialPayload, finalPayload);
                record.SetFailed("Couldn't build destination directory");
                return;
            }
        }
        if (forListedEntry && record.id != listedId) {
            record.id = listedId;
            if (!partialPayload.empty()) RemoveFile(partialPayload);
            usable = false;
        } else if (extractedSummed) {
            // Checked from the bytes written, in the same pass; a mismatch is deleted as before.
            usable = !record.payloadPath.empty() && extractedCrc == record.crc;
            if (!usable && !record.payloadPath.empty()) RemoveFile(record.payloadPath);
        } else {
            usable = crcPassed || VerifyPayloadCrc(record);
        }
        if (usable && !partialPayload.empty()) usable = PlacePayload(record, partialPayload, finalPayload);
        if (usable) {
            if (record.status == STATUS_AVAILABLE) record.status = STATUS_DOWNLOADED;
            record.sizeText.clear();
            return;
        }
    }
    reader.Close();
    RemoveFile(record.packagePath);
    ReportBrokenPackage(record);
}

}  // namespace

void ReportBrokenPackage(TUDRecord& record) {
    if (record.status == STATUS_DOWNLOADED) {
        record.SetFailed(CORRUPT_PACKAGE);
    } else {
        ShowMessageBox(record.name + " did not survive the download. Try downloading it again.", "Error",
                       MB_BUTTONS_OK, MB_ICON_NONE);
    }
}

bool PackageMatchesDigest(TUDRecord& record) {
    std::string actual = record.downloadedSha256;
    uint64_t actualBytes = record.downloadedBytes;
    // Used once: a later download of the same record brings its own.
    record.downloadedSha256.clear();
    record.downloadedBytes = 0;
    if (record.sha256.empty() && record.bytes < 0) return true;
    bool matches = !actual.empty() || Sha256File(record.packagePath, actual, actualBytes);
    if (matches && record.bytes >= 0) matches = actualBytes == static_cast<uint64_t>(record.bytes);
    if (matches && !record.sha256.empty()) matches = SameSha256(actual, record.sha256);
    if (!matches) RemoveFile(record.packagePath);
    return matches;
}

bool VerifyPayloadCrc(TUDRecord& record) {
    uint32_t actual = 0;
    if (!record.payloadPath.empty() && ComputeFileCrc(MoxStr(record.payloadPath), actual) &&
        actual == record.crc)
        return true;
    if (!record.payloadPath.empty()) RemoveFile(record.payloadPath);
    return false;
}

namespace {

void WritePackageFile(TUDRecord& record, const std::string& path, bool summing) {
    record.packagePath = path;
    ChunkFileWriter writer;
    writer.Open(MoxStr(path), UPDATEFILE);
    writer.BeginChunk(static_cast<uint32_t>(UPDATEDATA.Id()));
    writer.WriteString(UPDATE_NAME, MoxStr(record.name));
    writer.WriteInt(UPDATE_ID, record.id);
    writer.WriteString(UPDATE_DESCRIPTION, MoxStr(record.description));
    writer.WriteString(UPDATE_DESTLOC, MoxStr(record.destination));
    for (int32_t required : record.requires) writer.WriteInt(UPDATE_REQUIRES, required);
    uint64_t crcAt = writer.WriteIntAt(UPDATE_CRC, static_cast<int32_t>(record.crc));
    writer.WriteString(UPDATE_SIZE, MoxStr(record.sizeText));
    writer.WriteInt(UPDATE_INSTALLTYPE, record.installType);
    // The name only: the folder the publisher packed from means nothing on the player's machine.
    writer.WriteString(UPDATE_FILENAME, FileNamePart(MoxStr(record.payloadPath)));
    if (summing) {
        SampledCrc sum;
        writer.WriteFile(UPDATE_FILE, MoxStr(record.payloadPath),
                         [&sum](const char* data, size_t count) { sum.Feed(data, count); });
        record.crc = sum.Value();
        writer.PatchInt(crcAt, static_cast<int32_t>(record.crc));
    } else {
        writer.WriteFile(UPDATE_FILE, MoxStr(record.payloadPath));
    }
    writer.EndChunk();
    writer.Close();
}

}  // namespace

void WritePackage(TUDRecord& record, const std::string& path) { WritePackageFile(record, path, false); }

void WritePackageSummingPayload(TUDRecord& record, const std::string& path) {
    WritePackageFile(record, path, true);
}
