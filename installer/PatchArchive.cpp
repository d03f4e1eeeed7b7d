// PatchArchive: reading a patch archive's index and applying it into staged files.
#include "installer/PatchArchive.h"

#include "crypto/Sha256.h"
#include "installer/Bzip2Decoder.h"
#include "installer/HashCache.h"
#include "installer/RelativePath.h"
#include "installer/StagedInstall.h"
#include "platform/FileSystem.h"

#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace {

// The index arrives from anyone: every read is bounded by what is left of it.
class IndexReader {
public:
    IndexReader(const std::string& bytes) : bytes(bytes) {}
    bool Take(void* out, size_t n) {
        // The subtraction cannot wrap, because at moves only after this test has passed and so
        // stays within the size. Testing at + n instead could overflow. On failure neither out nor
        // at has changed.
        if (bytes.size() - at < n) return false;
        std::memcpy(out, bytes.data() + at, n);
        at += n;
        return true;
    }
    bool U8(uint8_t& v) { return Take(&v, 1); }
    bool U16(uint16_t& v) {
        unsigned char b[2];
        if (!Take(b, 2)) return false;
        // Put together byte by byte, so the result does not depend on the machine's byte order:
        // 0x34 then 0x12 gives 0x1234.
        v = static_cast<uint16_t>(b[0] | b[1] << 8);
        return true;
    }
    bool U32(uint32_t& v) {
        unsigned char b[4];
        if (!Take(b, 4)) return false;
        // Each byte is widened to unsigned before its shift; as a plain int, a top byte of 0x80 or
        // more would be shifted into the sign bit.
        v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
            static_cast<uint32_t>(b[3]) << 24;
        return true;
    }
    bool U64(uint64_t& v) {
        uint32_t lo, hi;
        // The || fixes the order: the low half is read first, as PutLittle in the writer lays it
        // down.
        if (!U32(lo) || !U32(hi)) return false;
        v = static_cast<uint64_t>(hi) << 32 | lo;
        return true;
    }
    // Turns 32 raw bytes into 64 lowercase hex digits, the form in which the digests are later
    // compared with freshly computed ones.
    bool Digest(std::string& hex) {
        unsigned char d[32];
        if (!Take(d, sizeof d)) return false;
        static const char digits[] = "0123456789abcdef";
        hex.clear();
        for (unsigned char c : d) {
            hex += digits[c >> 4];
            hex += digits[c & 15];
        }
        return true;
    }
    // Asked once the last entry is read, so that an index with bytes left over is refused.
    bool AtEnd() const { return at == bytes.size(); }

private:
    // A reference, not a copy: the string must outlive the reader. ReadPatchIndex keeps both as
    // locals, the string declared first.
    const std::string& bytes;
    size_t at = 0;
};

// Runs from the last byte down, so the last one ends up most significant: 01 02 00 00 gives
// 0x0201, that is 513. At most 8 bytes fit the result.
uint64_t FromLittle(const unsigned char* b, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | b[i];
    return v;
}

// Reads the fields in exactly the order IndexBytes writes them, so a change to one needs the same
// change in the other. On failure file is left half filled and the caller drops it.
bool ReadFileEntry(IndexReader& in, PatchFile& file, std::string& problem) {
    uint16_t pathLength = 0;
    uint8_t kind = 0, method = 0;
    if (!in.U16(pathLength) || pathLength == 0 || pathLength > kPatchPathMost) {
        problem = "a path's length is out of bounds";
        return false;
    }
    file.path.resize(pathLength);
    // Kind 1 is a patch and may use either method; kind 2 is a whole file, for which only method 0
    // is accepted.
    if (!in.Take(&file.path[0], pathLength) || !in.U8(kind) || !in.U8(method) || (kind != 1 && kind != 2) ||
        method > (kind == 1 ? kPatchByDifference : kPatchByPrefix)) {
        problem = "a file entry is cut short or of an unknown kind";
        return false;
    }
    file.whole = kind == 2;
    file.method = method;
    // The NUL test has to come before LeavesDestination, which gets a C string and would see only
    // the part before the NUL, while later code uses the full path.
    if (file.path.find('\0') != std::string::npos || file.path.find('\\') != std::string::npos ||
        file.path.back() == '/' || LeavesDestination(file.path.c_str()) || NamesDevice(file.path) ||
        PathKey(file.path).empty()) {
        problem = "the path " + file.path + " would land outside the destination or names no file";
        return false;
    }
    // A whole file has no old size or digest in the index. Its oldSize stays 0, which also forces
    // its segments' reference offset to 0 in the check below.
    if (!file.whole && (!in.U64(file.oldSize) || !in.Digest(file.oldSha256))) {
        problem = "the entry of " + file.path + " is cut short";
        return false;
    }
    uint32_t segments = 0;
    if (!in.U64(file.newSize) || !in.Digest(file.newSha256) || !in.U32(segments)) {
        problem = "the entry of " + file.path + " is cut short";
        return false;
    }
    // ApplyPatchArchive takes a full segment, or what is left of newSize, per entry. Only with
    // this exact count do those pieces add up to newSize.
    if (segments != PatchSegmentCount(file.newSize)) {
        problem = "the entry of " + file.path + " has a segment count that does not fit its size";
        return false;
    }
    file.segments.resize(segments);
    for (PatchSegment& s : file.segments) {
        if (!in.U64(s.referenceOffset) || !in.U32(s.referenceLength) || !in.U32(s.frameLength)) {
            problem = "the entry of " + file.path + " is cut short";
            return false;
        }
        // The offset is compared first so that the subtraction cannot wrap; a sum of offset and
        // length could. With an old size of 100 and an offset of 90, a length of 10 fits and 11
        // does not.
        bool referenceFits = s.referenceLength <= kPatchReferenceMost && s.referenceOffset <= file.oldSize &&
                             s.referenceLength <= file.oldSize - s.referenceOffset;
        if (!referenceFits || (file.whole && s.referenceLength) || s.frameLength == 0 ||
            s.frameLength > ZSTD_compressBound(kPatchSegment)) {
            problem = "a segment of " + file.path + " is out of bounds";
            return false;
        }
    }
    return true;
}

// Counts from the current position, so it suits only a file that has just been opened. An offset
// of 100000 is read as 65536 bytes and then 34464; running out of file on the way is a failure.
bool SeekTo(std::FILE* file, uint64_t offset) {
    if (offset == 0) return true;
    // Past 2 GiB in a 32-bit process: read forward instead of a seek whose offset is a long.
    char skip[1 << 16];
    while (offset) {
        size_t n = static_cast<size_t>(std::min<uint64_t>(offset, sizeof skip));
        if (std::fread(skip, 1, n, file) != n) return false;
        offset -= n;
    }
    return true;
}

// Room for a segment or a difference's content, not cleared when it grows: every byte is
// written before it is read, and clearing 32 MiB costs a pass of its own.
template <typename T>
struct Uninitialised : std::allocator<T> {
    // Where std::allocator still has a rebind of its own, inheriting it would give containers a
    // plain std::allocator and lose the construct below.
    template <typename U>
    struct rebind {
        using other = Uninitialised<U>;
    };
    Uninitialised() = default;
    template <typename U>
    Uninitialised(const Uninitialised<U>&) noexcept {}
    // vector::resize makes its new elements through this overload. Writing U without parentheses
    // leaves a char unset, where U() would zero it.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    // Construction from a value still goes the usual way. A vector that grows moves its old
    // elements through here, so the bytes already made are kept.
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
using Bytes = std::vector<char, Uninitialised<char>>;

// out = add + reference byte by byte, modulo 256, eight bytes at a time: the low seven bits of
// each byte summed apart from the top one, so that no carry crosses into the next byte.
void AddBytes(char* out, const char* add, const char* reference, size_t n) {
    const uint64_t kHigh = 0x8080808080808080ull;
    size_t j = 0;
    for (; j + 8 <= n; j += 8) {
        uint64_t a, b;
        // Copied through memcpy because neither pointer need be aligned to 8 bytes, nor may chars
        // be read through a uint64_t pointer.
        std::memcpy(&a, add + j, 8);
        std::memcpy(&b, reference + j, 8);
        // For one byte, 0xFF + 0x02: the low parts give 0x7F + 0x02 = 0x81, the top bits differ
        // and give 0x80, and the exclusive or leaves 0x01, which is 0x101 modulo 256.
        uint64_t sum = ((a & ~kHigh) + (b & ~kHigh)) ^ ((a ^ b) & kHigh);
        std::memcpy(out + j, &sum, 8);
    }
    // The last bytes, fewer than eight, one at a time.
    for (; j < n; ++j) out[j] = static_cast<char>(add[j] + reference[j]);
}

// Makes want bytes into out from a difference's content (controls, added bytes, copied bytes)
// and its reference; false when a control reaches outside the reference or the content does not
// add up to exactly want bytes.
bool ApplyDifference(const char* content, size_t length, const char* reference, size_t referenced, char* out,
                     size_t want) {
    // The content is want bytes plus 12 for each control, so the excess tells the count: 1036
    // bytes for a want of 1000 are 3 controls. The caller must have checked that length exceeds
    // want by whole controls.
    const size_t count = (length - want) / kPatchControlBytes;
    const unsigned char* control = reinterpret_cast<const unsigned char*>(content);
    uint64_t added = 0, copied = 0;
    // A first pass only adds up the lengths. Once they equal want, the runs below can neither
    // write past out nor read past the added and copied parts, so the second pass needs to check
    // only the reference. The 64-bit sums cannot overflow with the number of controls the caller
    // admits.
    for (size_t i = 0; i < count; ++i) {
        added += FromLittle(control + i * kPatchControlBytes + 4, 4);
        copied += FromLittle(control + i * kPatchControlBytes + 8, 4);
    }
    if (added + copied != want) return false;
    const char* add = content + count * kPatchControlBytes;
    const char* copy = add + added;
    int64_t at = 0;   // in the reference
    size_t made = 0;
    for (size_t i = 0; i < count; ++i, control += kPatchControlBytes) {
        // Through 32 bits unsigned to signed, so that a backward seek keeps its sign: 0xFFFFFFF6
        // becomes -10.
        int64_t seek = static_cast<int32_t>(static_cast<uint32_t>(FromLittle(control, 4)));
        size_t adding = static_cast<size_t>(FromLittle(control + 4, 4));
        size_t copying = static_cast<size_t>(FromLittle(control + 8, 4));
        at += seek;
        // The position is proved to lie in the reference before it is subtracted from its length.
        // Standing right at the end is allowed when nothing is added, so a segment without a
        // reference can still consist of copied bytes.
        if (at < 0 || static_cast<uint64_t>(at) > referenced || adding > referenced - static_cast<size_t>(at))
            return false;
        AddBytes(out + made, add, reference + at, adding);
        add += adding;
        made += adding;
        at += static_cast<int64_t>(adding);
        // Copied bytes do not move at: the next seek counts from where the last addition ended, as
        // PackDifference reckons it.
        std::memcpy(out + made, copy, copying);
        copy += copying;
        made += copying;
    }
    return true;
}

// The stream header of bzip2 with its block size digit, 1 to 9. A zstd frame starts with other
// magic bytes, so the index needs no field to tell the two apart.
bool IsBzip2Stream(const char* frame, size_t length) {
    return length >= 4 && frame[0] == 'B' && frame[1] == 'Z' && frame[2] == 'h' && frame[3] >= '1' && frame[3] <= '9';
}

// The whole of one bzip2 stream that is exactly length bytes, decoded into out (grown as it comes,
// never past most bytes); length gets how many.
bool DecodeBzip2(const char* frame, size_t length, uint64_t most, Bytes& out, unsigned long long& decoded) {
    Bzip2Decoder decoder;
    if (!decoder.Begin()) return false;
    size_t made = 0;
    for (;;) {
        // Room grows by 4 MiB at a time as output fills it, so a small difference does not cost
        // the full bound. A buffer kept from an earlier segment is filled first.
        if (made == out.size()) {
            if (out.size() >= most) return false;
            out.resize(static_cast<size_t>(std::min<uint64_t>(most, out.size() + (4 << 20))));
        }
        size_t got = 0;
        Bzip2Decoder::Result r = decoder.Decode(frame, length, out.data() + made, out.size() - made, got);
        made += got;
        if (r == Bzip2Decoder::BZIP2_END) break;
        // No input left and no output made means the stream was cut short; without this test the
        // loop would not end.
        if (r == Bzip2Decoder::BZIP2_BROKEN || (got == 0 && length == 0)) return false;
    }
    decoded = made;
    // Input left after the stream's end makes the frame invalid, as the compressed size check does
    // for zstd frames.
    return length == 0;
}

struct DCtxFree {
    void operator()(ZSTD_DCtx* d) const { ZSTD_freeDCtx(d); }
};

}   // namespace

// Rounds up without adding to size first, which could wrap near the top of the range. 70 MiB is 2
// full segments and a rest, so 3; an empty file has none.
uint64_t PatchSegmentCount(uint64_t size) { return size / kPatchSegment + (size % kPatchSegment != 0); }

// The margin is (64 - 32) / 2 = 16 MiB. Between two files of 200 MiB, the segment at 64 MiB gets
// the reference from 48 to 112 MiB, which is 16 MiB on either side of its own 32.
void PatchReferenceFor(uint64_t newOffset, uint64_t oldSize, uint64_t newSize, uint64_t& offset, uint32_t& length) {
    length = static_cast<uint32_t>(std::min<uint64_t>(kPatchReferenceMost, oldSize));
    // Computed in long double because the product of two file sizes may not fit 64 bits; an empty
    // new file would otherwise divide by zero.
    uint64_t center = newSize ? static_cast<uint64_t>(static_cast<long double>(newOffset) * oldSize / newSize) : 0;
    const uint64_t margin = (kPatchReferenceMost - kPatchSegment) / 2;
    offset = center > margin ? center - margin : 0;
    // Near the end the reference slides back to keep its full length: in an old file of 100 MiB,
    // an offset of 80 MiB becomes 36. The length is at most oldSize, so the subtraction cannot
    // wrap.
    if (offset > oldSize - length) offset = oldSize - length;
}

bool IsPatchArchive(const std::string& path) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    char head[sizeof kPatchMagic];
    return file && std::fread(head, 1, sizeof head, file.get()) == sizeof head &&
           std::memcmp(head, kPatchMagic, sizeof head) == 0;
}

bool ReadPatchIndex(const std::string& archivePath, PatchIndex& index, std::string& problem, uint64_t start,
                    uint64_t length) {
    index = PatchIndex();
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(archivePath.c_str(), "rb"), std::fclose);
    // Mapped only to learn the file's size; the reading goes through the stream.
    MappedFile sized;
    if (!file || !sized.Open(archivePath)) {
        problem = "cannot open " + archivePath;
        return false;
    }
    index.fileBytes = sized.Size();
    sized.Close();
    if (start > index.fileBytes || length < kPatchHeaderBytes) {
        problem = "not a patch archive";
        return false;
    }
    index.start = start;
    // The default length, UINT64_MAX, shrinks here to what follows start, which was just checked
    // to lie within the file.
    index.archiveBytes = std::min(length, index.fileBytes - start);
    unsigned char head[kPatchHeaderBytes];
    if (index.archiveBytes < sizeof head || !SeekTo(file.get(), start) ||
        std::fread(head, 1, sizeof head, file.get()) != sizeof head || std::memcmp(head, kPatchMagic, 8) != 0) {
        problem = "not a patch archive";
        return false;
    }
    // The 24 bytes of the header: 8 of magic, 4 of version, 4 of file count, 8 of index length.
    uint64_t version = FromLittle(head + 8, 4), count = FromLittle(head + 12, 4), indexBytes = FromLittle(head + 16, 8);
    if (version != kPatchVersion) {
        problem = "a patch archive of version " + std::to_string(version);
        return false;
    }
    // Checked before the index is allocated, so a false length cannot ask for more than
    // kPatchIndexMost. The archive is known to hold a header, so the subtraction cannot wrap.
    if (count > kPatchFilesMost || indexBytes > kPatchIndexMost || indexBytes > index.archiveBytes - sizeof head) {
        problem = "the archive's file count or index length is out of bounds";
        return false;
    }
    std::string bytes(static_cast<size_t>(indexBytes), '\0');
    if (indexBytes && std::fread(&bytes[0], 1, bytes.size(), file.get()) != bytes.size()) {
        problem = "the index is cut short";
        return false;
    }
    IndexReader in(bytes);
    std::set<std::string> keys;
    uint64_t at = kPatchHeaderBytes + indexBytes;   // within the archive
    // No room is set aside by the count alone: a few bytes may claim a million files.
    for (uint64_t i = 0; i < count; ++i) {
        PatchFile entry;
        if (!ReadFileEntry(in, entry, problem)) return false;
        // Compared by PathKey and not by the spelling, since different spellings with one key
        // would have two entries write the same file.
        if (!keys.insert(PathKey(entry.path)).second) {
            problem = "two entries reach " + entry.path;
            return false;
        }
        for (PatchSegment& s : entry.segments) {
            // Counted from the start of the containing file, not of the archive, because
            // ApplyPatchArchive maps that whole file and views frames at this offset.
            s.frameOffset = start + at;
            // Tested before at advances, which keeps at within archiveBytes and this subtraction
            // from wrapping.
            if (s.frameLength > index.archiveBytes - at) {
                problem = "the frames of " + entry.path + " run past the archive's end";
                return false;
            }
            at += s.frameLength;
        }
        index.files.push_back(std::move(entry));
    }
    // Header, index and frames must fill the archive exactly: 24 + 200 of index + frames of 500
    // and 300 fit only an archive of 1024 bytes.
    if (!in.AtEnd() || at != index.archiveBytes) {
        problem = "the archive holds bytes its index does not name";
        return false;
    }
    return true;
}

bool OldFilesMatch(const PatchIndex& index, const std::string& folder, std::string& problem, HashCache* cache) {
    for (const PatchFile& f : index.files) {
        if (f.whole) continue;
        const std::string path = folder + f.path;
        MappedFile old;
        // The size is compared first because it is cheap and spares hashing a file that cannot
        // match.
        bool sized = old.Open(path) && old.Size() == f.oldSize;
        old.Close();
        std::string hex;
        uint64_t bytes = 0;
        bool read = sized && (cache ? cache->Sha256(path, hex, bytes) : Sha256File(path, hex, bytes));
        // The length is compared again because hashing opens the file anew, and it may have
        // changed since it was mapped.
        if (!read || bytes != f.oldSize || !SameSha256(hex, f.oldSha256)) {
            problem = path + " is not the file the patch was made from";
            return false;
        }
    }
    return true;
}

bool ApplyPatchArchive(const std::string& archivePath, const PatchIndex& index, const std::string& folder,
                       StagedInstall& staging, std::string& problem) {
    MappedFile archive;
    // The frame offsets were checked against the size seen when the index was read, so a file of
    // another size makes them meaningless.
    if (!archive.Open(archivePath) || archive.Size() != index.fileBytes) {
        problem = "cannot open " + archivePath + " or it changed";
        return false;
    }
    std::unique_ptr<ZSTD_DCtx, DCtxFree> dctx(ZSTD_createDCtx());
    if (!dctx || ZSTD_isError(ZSTD_DCtx_setParameter(dctx.get(), ZSTD_d_windowLogMax, kPatchWindowLog))) {
        problem = "no memory to decompress";
        return false;
    }
    // Kept across segments and files and only ever enlarged, so they may be longer than the
    // current segment; the lengths come from want and content, not from size().
    Bytes segment, difference;
    for (const PatchFile& f : index.files) {
        const std::string target = folder + f.path;
        MappedFile old;
        // Only the size is compared here; the old digest is OldFilesMatch's business. Wrong old
        // bytes of the right size show up in the new file's digest at the end.
        if (!f.whole && (!old.Open(target) || old.Size() != f.oldSize)) {
            problem = target + " is not the file the patch was made from";
            return false;
        }
        std::string staged = staging.StagePath(target);
        BlockFile out;
        if (staged.empty() || !out.OpenToCreate(staged)) {
            problem = "cannot write " + (staged.empty() ? target : staged);
            return false;
        }
        Sha256 sum;
        uint64_t written = 0;
        for (const PatchSegment& s : f.segments) {
            // A file of 70 MiB is made in pieces of 32, 32 and 6 MiB.
            size_t want = static_cast<size_t>(std::min<uint64_t>(kPatchSegment, f.newSize - written));
            size_t got = 0;
            const char* frame = archive.View(s.frameOffset, s.frameLength, got);
            const uint64_t most = want + static_cast<uint64_t>(kPatchControlsMost) * kPatchControlBytes;
            // A difference in bzip2: its content's length is known once it is decoded.
            const bool packed =
                    f.method == kPatchByDifference && frame && got == s.frameLength && IsBzip2Stream(frame, got);
            // The values zstd returns for an unknown size or an error are the largest 64-bit
            // numbers, so they match neither want nor the bound for a difference and are refused
            // below.
            unsigned long long content = frame ? ZSTD_getFrameContentSize(frame, got) : ZSTD_CONTENTSIZE_ERROR;
            if (packed && !DecodeBzip2(frame, got, most, difference, content)) {
                problem = "a segment of " + f.path + " is damaged";
                return false;
            }
            // A difference is longer than its segment by whole controls; anything else is damage.
            const bool differs = f.method == kPatchByDifference && content > want && content <= most &&
                                 (content - want) % kPatchControlBytes == 0;
            // The frame must be exactly one zstd frame with nothing after it. A bzip2 stream is
            // accepted only as a difference, even if it decodes to exactly want bytes.
            if (!frame || got != s.frameLength || (!packed && ZSTD_findFrameCompressedSize(frame, got) != got) ||
                (content != want && !differs) || (packed && !differs)) {
                problem = "a segment of " + f.path + " is damaged";
                return false;
            }
            // Only a frame that says it makes the segment gets the room for it.
            if (segment.size() < want) segment.resize(want);
            const char* reference = nullptr;
            size_t referenced = 0;
            if (s.referenceLength) {
                reference = old.View(s.referenceOffset, s.referenceLength, referenced);
                // A prefix holds for the next frame only, so it is set anew for each segment. A
                // difference's frame is decompressed without one, and ApplyDifference uses the
                // reference instead.
                if (!reference || referenced != s.referenceLength ||
                    (!differs && ZSTD_isError(ZSTD_DCtx_refPrefix(dctx.get(), reference, referenced)))) {
                    problem = "cannot read " + target;
                    return false;
                }
            }
            size_t made;
            if (differs) {
                if (difference.size() < content) difference.resize(static_cast<size_t>(content));
                // A bzip2 difference was already decoded into the same buffer while its length was
                // being found.
                made = packed ? static_cast<size_t>(content)
                              : ZSTD_decompressDCtx(dctx.get(), difference.data(), static_cast<size_t>(content), frame,
                                                    got);
                // Here made is the length of the difference, not of the segment. It is turned into
                // want on success and 0 when the controls do not fit, so the check below serves
                // both kinds of frame.
                if (!ZSTD_isError(made) && made == content &&
                    !ApplyDifference(difference.data(), made, reference, referenced, segment.data(), want))
                    made = 0;
                else if (!ZSTD_isError(made) && made == content)
                    made = want;
            } else {
                made = ZSTD_decompressDCtx(dctx.get(), segment.data(), want, frame, got);
            }
            if (ZSTD_isError(made) || made != want) {
                problem = "a segment of " + f.path + " is damaged (" +
                          (ZSTD_isError(made) ? ZSTD_getErrorName(made) : "short") + ")";
                return false;
            }
            // Hashed from the same buffer that is written, which spares reading the staged file
            // back.
            sum.Update(segment.data(), made);
            if (!out.WriteAt(segment.data(), made, written)) {
                problem = "cannot write " + staged;
                return false;
            }
            written += made;
        }
        // Closed before the verdict, so that a failure to close is reported as a write error. An
        // empty new file has no segments but still passes through here, and is checked against the
        // digest of no bytes.
        bool closed = out.Close();
        if (!closed || written != f.newSize || !SameSha256(sum.FinalHex(), f.newSha256)) {
            problem = closed ? f.path + " failed its check after patching" : "cannot write " + staged;
            return false;
        }
    }
    return true;
}
