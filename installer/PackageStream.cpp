// PackageStream: the chunk walk over fed bytes, the fields, and the payload written and summed as it passes.
#include "installer/PackageStream.h"

#include "chunkfile/TagId.h"
#include "crypto/Sha256.h"
#include "MoxDepot/Utilities.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {
// Every this much of a payload written with writeBack goes to the disk while the rest comes.
const uint64_t WRITE_BACK_STEP = 32u << 20;
// The part of a file mapped at a time: few mappings, little address space (32-bit builds).
const size_t MAP_WINDOW = 8u << 20;
}   // namespace

void SampledCrc::Feed(const void* data, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    unsigned char sample[4096];
    while (count > 0) {
        // The first byte of every group that starts in this piece.
        const size_t piece = std::min(count, 4 * sizeof sample);
        const size_t skip = static_cast<size_t>((4 - total % 4) % 4);
        size_t n = 0;
        if (skip < piece) {
            const unsigned char* g = p + skip;
            const size_t span = piece - skip;
            size_t i = 0;
#if defined(__SSE2__)
            // Sixteen groups at a time: the low byte of every 32-bit lane, packed. Twice the
            // pace of the loop below, a sixth of opening a package (bench/package.sh).
            const __m128i lowByte = _mm_set1_epi32(0xFF);
            for (; 4 * i + 64 <= span; i += 16) {
                const __m128i* in = reinterpret_cast<const __m128i*>(g + 4 * i);
                __m128i v0 = _mm_and_si128(_mm_loadu_si128(in), lowByte);
                __m128i v1 = _mm_and_si128(_mm_loadu_si128(in + 1), lowByte);
                __m128i v2 = _mm_and_si128(_mm_loadu_si128(in + 2), lowByte);
                __m128i v3 = _mm_and_si128(_mm_loadu_si128(in + 3), lowByte);
                _mm_storeu_si128(reinterpret_cast<__m128i*>(sample + i),
                                 _mm_packus_epi16(_mm_packs_epi32(v0, v1), _mm_packs_epi32(v2, v3)));
            }
#endif
            // Four groups at a time from two 8-byte loads (little-endian, as on every target).
            for (; 4 * i + 16 <= span; i += 4) {
                uint64_t a, b;
                std::memcpy(&a, g + 4 * i, 8);
                std::memcpy(&b, g + 4 * i + 8, 8);
                uint32_t four = static_cast<uint32_t>(a & 0xFF) | static_cast<uint32_t>((a >> 24) & 0xFF00) |
                                static_cast<uint32_t>((b & 0xFF) << 16) | static_cast<uint32_t>((b >> 8) & 0xFF000000u);
                std::memcpy(sample + i, &four, 4);
            }
            n = (span + 3) / 4;
            for (; i < n; ++i) sample[i] = g[4 * i];
        }
        // zlib's CRC-32 has the same polynomial, preset and complement.
        if (n > 0) {
            value = static_cast<uint32_t>(crc32(value, sample, static_cast<uInt>(n)));
            lastFed = sample[n - 1];
        }
        total += piece;
        p += piece;
        count -= piece;
    }
}

uint32_t SampledCrc::Value() const {
    // The read that meets the end finds no new group and feeds the last one again.
    if (total > 0 && total % 4 == 0) return static_cast<uint32_t>(crc32(value, &lastFed, 1));
    return value;
}

PackageStream::PackageStream(PayloadTarget target, Sha256* hash, bool writeBack)
    : target(std::move(target)), hash(hash), writeBack(writeBack) {}

PackageStream::~PackageStream() {
    if (payloadOpen) payloadFile.Close();
}

void PackageStream::Damage() {
    damaged = true;
    step = TRAILER;
}

void PackageStream::Feed(const void* data, size_t size) {
    if (hash) hash->Update(data, size);
    const unsigned char* p = static_cast<const unsigned char*>(data);
    while (size > 0) {
        if (step == TRAILER) {
            read.bytes += size;
            return;
        }
        if (step == HEADER) {
            const size_t take = std::min(size, 8 - wordBytes);
            std::memcpy(word + wordBytes, p, take);
            wordBytes += take;
            read.bytes += take;
            p += take;
            size -= take;
            if (wordBytes == 8) {
                wordBytes = 0;
                Header();
            }
            continue;
        }
        const size_t take = static_cast<size_t>(std::min<uint64_t>(size, left));
        Consume(p, take);
        read.bytes += take;
        left -= take;
        p += take;
        size -= take;
        if (left == 0) ChunkDone();
    }
}

uint64_t PackageStream::Skippable() const {
    if (hash) return 0;
    if (step == TRAILER) return UINT64_MAX;
    if (step == PASS || (step == PAYLOAD && !payloadSummed)) return left;
    return 0;
}

void PackageStream::Skip(uint64_t count) {
    count = std::min(count, Skippable());
    read.bytes += count;
    if (step == TRAILER || count == 0) return;
    if (step == PAYLOAD) read.payloadBytes += count;
    left -= count;
    if (left == 0) ChunkDone();
}

// The header just read, at depth 0, 1 or 2. The chunk format's rule: a chunk that would run
// past its container's end is refused, and nothing after it is read.
void PackageStream::Header() {
    const uint32_t tagWord = ChunkWord(word);
    const uint32_t length = ChunkWord(word + 4);
    const uint64_t end = read.bytes + length;
    tag = static_cast<int32_t>(tagWord & TAG_ID_MASK);
    left = length;
    step = PASS;
    if (depth == 0) {
        typeSeen = tag == UPDATEFILE;
        if (!typeSeen) {
            step = TRAILER;
            return;
        }
        ends[0] = end;
        depth = 1;
        step = HEADER;
    } else if (end > ends[depth - 1]) {
        // Before VERSION or UPDATEDATA the file is no package; inside UPDATEDATA it is damaged.
        Damage();
        return;
    } else if (depth == 1) {
        if (tag == VERSION && !versionSeen) {
            versionSeen = true;
            // Only a 4-byte 1 is VERSION 1.
            if (length != 4) {
                step = TRAILER;
                return;
            }
            step = INT;
        } else if (tag == UPDATEDATA && !dataSeen) {
            dataSeen = true;
            ends[1] = end;
            depth = 2;
            step = HEADER;
        }
    } else if (tag == UPDATE_NAME || tag == UPDATE_DESCRIPTION || tag == UPDATE_DESTLOC || tag == UPDATE_SIZE ||
               tag == UPDATE_FILENAME) {
        PackageFields& f = read.fields;
        if (tag == UPDATE_FILENAME) f.storedFileName.emplace();
        text = tag == UPDATE_NAME          ? &f.name
               : tag == UPDATE_DESCRIPTION ? &f.description
               : tag == UPDATE_DESTLOC     ? &f.destination
               : tag == UPDATE_SIZE        ? &f.sizeText
                                           : &*f.storedFileName;
        text->clear();
        step = TEXT;
    } else if (tag == UPDATE_ID || tag == UPDATE_CRC || tag == UPDATE_INSTALLTYPE || tag == UPDATE_REQUIRES) {
        if (length != 4) {
            Damage();
            return;
        }
        step = INT;
    } else if (tag == UPDATE_FILE) {
        BeginPayload(length);
    }
    if (left == 0) ChunkDone();
}

void PackageStream::Consume(const unsigned char* data, size_t count) {
    switch (step) {
    case INT:
        std::memcpy(word + wordBytes, data, count);
        wordBytes += count;
        break;
    case TEXT:
        // Zero bytes are no characters of the text.
        for (size_t i = 0; i < count; ++i)
            if (data[i] != 0) text->push_back(static_cast<char>(data[i]));
        break;
    case PAYLOAD: WritePayload(data, count); break;
    default: break;
    }
}

// Summed and written a block at a time, each block while it is still in the processor's cache.
// The file gets whole aligned blocks only: the system then caches it in large pages, filled
// whole, at over twice the pace of the small unaligned pieces a transfer brings.
void PackageStream::WritePayload(const unsigned char* data, size_t count) {
    while (count > 0) {
        const uint64_t at = read.payloadBytes;
        const size_t piece = std::min(count, static_cast<size_t>(WRITE_BLOCK - at % WRITE_BLOCK));
        if (payloadSummed) payloadSum.Feed(data, piece);
        read.payloadBytes += piece;
        if (payloadOpen) {
            bool ok = true;
            if (pendingBytes == 0 && piece == WRITE_BLOCK) {
                ok = payloadFile.WriteAt(data, piece, at);
            } else {
                std::memcpy(pending.data() + pendingBytes, data, piece);
                pendingBytes += piece;
                if (pendingBytes == WRITE_BLOCK) ok = FlushPending();
            }
            if (!ok) {
                // A failed write leaves the file short: it is no payload.
                payloadFile.Close();
                payloadOpen = false;
            } else if (writeBack && read.payloadBytes - sentToDisk >= WRITE_BACK_STEP) {
                payloadFile.StartWriteBack(sentToDisk, read.payloadBytes - sentToDisk);
                sentToDisk = read.payloadBytes;
            }
        }
        data += piece;
        count -= piece;
    }
}

// The bytes gathered since the payload's last block boundary: they end where it is read to.
bool PackageStream::FlushPending() {
    if (pendingBytes == 0) return true;
    const bool ok = payloadFile.WriteAt(pending.data(), pendingBytes, read.payloadBytes - pendingBytes);
    pendingBytes = 0;
    return ok;
}

void PackageStream::BeginPayload(uint32_t length) {
    // The last payload chunk is the payload: what an earlier one wrote goes.
    if (payloadOpen) payloadFile.Close();
    payloadOpen = false;
    if (!read.payloadPath.empty()) RemovePayload(read.payloadPath);
    read.payloadPath.clear();
    read.payloadMet = true;
    read.payloadOffset = read.bytes;
    read.payloadLength = length;
    read.payloadBytes = 0;
    read.payloadCrc = 0;
    read.payloadWritten = false;
    payloadSum = SampledCrc();
    sentToDisk = 0;
    PayloadWanted wanted;
    if (target) wanted = target(read.fields, read.bytes, length);
    payloadSummed = wanted.sum || !wanted.writeTo.empty();
    pendingBytes = 0;
    if (!wanted.writeTo.empty() && payloadFile.OpenToCreate(wanted.writeTo)) {
        pending.resize(WRITE_BLOCK);
        payloadOpen = true;
        read.payloadPath = wanted.writeTo;
    }
    step = PAYLOAD;
}

void PackageStream::ChunkDone() {
    if (step == INT) {
        wordBytes = 0;
        const uint32_t value = ChunkWord(word);
        PackageFields& f = read.fields;
        if (tag == VERSION) {
            versionOk = value == 1;
        } else if (tag == UPDATE_ID) {
            f.id = static_cast<int32_t>(value);
        } else if (tag == UPDATE_CRC) {
            f.crc = value;
        } else if (tag == UPDATE_INSTALLTYPE) {
            f.installType = static_cast<int32_t>(value);
        } else if (f.requires.size() >= MAX_REQUIRES) {
            Damage();
            return;
        } else {
            f.requires.push_back(static_cast<int32_t>(value));
        }
        if (tag == VERSION && !versionOk) {
            step = TRAILER;
            return;
        }
    } else if (step == PAYLOAD) {
        if (payloadSummed) read.payloadCrc = payloadSum.Value();
        if (payloadOpen) {
            bool ok = FlushPending();
            if (writeBack && read.payloadBytes > sentToDisk)
                payloadFile.StartWriteBack(sentToDisk, read.payloadBytes - sentToDisk);
            read.payloadWritten = payloadFile.Close() && ok;
            payloadOpen = false;
        }
    }
    step = HEADER;
    // Containers that end here; once UPDATEDATA and VERSION are both read nothing else matters.
    while (depth > 0 && read.bytes == ends[depth - 1]) {
        if (depth == 2) dataDone = true;
        --depth;
    }
    if (depth == 0 || (depth == 1 && dataDone && versionSeen)) step = TRAILER;
}

const PackageRead& PackageStream::End() {
    if (step == PAYLOAD) {
        // Cut short: the bytes that came are summed, the file is no payload.
        if (payloadSummed) read.payloadCrc = payloadSum.Value();
        if (payloadOpen) payloadFile.Close();
        payloadOpen = false;
    }
    if (!typeSeen || !versionOk)
        read.verdict = PACKAGE_NOT_PACKAGE;
    else if (!dataSeen)
        read.verdict = PACKAGE_NO_DATA;
    else if (damaged)
        read.verdict = PACKAGE_DAMAGED;
    else if (!dataDone)
        read.verdict = PACKAGE_CUT;
    else
        read.verdict = PACKAGE_OK;
    step = TRAILER;
    return read;
}

namespace {

std::string FolderOf(const std::string& path) {
    std::string folder = path.substr(0, path.size() - FileNamePart(MoxStr(path)).Length());
    while (!folder.empty() && IsPathSeparator(folder.back())) folder.pop_back();
    return folder;
}

}   // namespace

void RemovePayload(const std::string& path) {
    if (path.empty()) return;
    RemoveFile(path);
    if (IsPartialName(FolderOf(path))) RemoveEmptyFolder(FolderOf(path));
}

bool IsInstallsOwnPayload(const std::string& path) {
    return !path.empty() && (IsPartialName(path) || IsPartialName(FolderOf(path)));
}

bool FeedFile(PackageStream& stream, const std::string& path) {
    MappedFile file;
    if (!file.Open(path)) return false;
    const uint64_t size = file.Size();
    uint64_t at = 0;
    while (at < size) {
        const uint64_t skip = std::min(stream.Skippable(), size - at);
        if (skip > 0) {
            stream.Skip(skip);
            at += skip;
            continue;
        }
        size_t got = 0;
        const char* view = file.View(at, MAP_WINDOW, got);
        if (!view) return false;
        stream.Feed(view, got);
        at += got;
    }
    return true;
}
