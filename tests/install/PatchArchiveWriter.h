// A patch archive written by hand as docs/PATCH.md lays it out, fast and with fields a test may
// spoil: the installer's and the engine's tests make their archives with it.
#pragma once

#include "crypto/Sha256.h"
#include "installer/PatchArchive.h"

#include <zstd.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

namespace patchtest {

inline std::string Hex(const std::string& bytes) {
    Sha256 sum;
    sum.Update(bytes.data(), bytes.size());
    return sum.FinalHex();
}

// Appends the low n bytes of v, least significant first and whatever the host's byte order: 0x0102
// with n = 4 gives 02 01 00 00. Higher bytes are dropped, so v must fit in n.
inline void Put(std::string& out, uint64_t v, int n) {
    for (int i = 0; i < n; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Packs 64 hex digits into 32 raw bytes, two digits a byte. std::stoi throws on a pair that does
// not start with a hex digit, so a tweak that changes a digest must still leave 64 digits.
inline void PutDigest(std::string& out, const std::string& hex) {
    for (size_t i = 0; i < 64; i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
}

struct Change {
    std::string path;
    std::string oldBytes;   // empty with whole
    std::string newBytes;
    bool whole = false;
};

// An archive as the layout describes it, compressed fast; tweak may spoil its index fields.
inline std::string MakeArchive(const std::vector<Change>& changes,
                               const std::function<void(PatchFile&)>& tweak = nullptr, uint32_t countOverride = 0) {
    std::string index, frames;
    for (const Change& c : changes) {
        PatchFile f;
        f.path = c.path;
        f.whole = c.whole;
        f.oldSize = c.oldBytes.size();
        f.oldSha256 = Hex(c.oldBytes);
        f.newSize = c.newBytes.size();
        f.newSha256 = Hex(c.newBytes);
        std::vector<std::string> made;
        for (uint64_t s = 0; s < PatchSegmentCount(f.newSize); ++s) {
            PatchSegment seg;
            if (!f.whole && f.oldSize)
                PatchReferenceFor(s * kPatchSegment, f.oldSize, f.newSize, seg.referenceOffset, seg.referenceLength);
            ZSTD_CCtx* cctx = ZSTD_createCCtx();
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_compressionLevel, 1);
            ZSTD_CCtx_setParameter(cctx, ZSTD_c_windowLog, kPatchWindowLog);
            // A prefix serves only the next frame and is not copied, so it is set anew for each
            // segment and oldBytes must stay alive until the compression is done.
            if (seg.referenceLength)
                ZSTD_CCtx_refPrefix(cctx, c.oldBytes.data() + seg.referenceOffset, seg.referenceLength);
            // The last segment takes what is left: kPatchSegment + 10 new bytes make lengths of
            // kPatchSegment and 10.
            size_t length = static_cast<size_t>(std::min<uint64_t>(kPatchSegment, f.newSize - s * kPatchSegment));
            std::string frame(ZSTD_compressBound(length), '\0');
            frame.resize(ZSTD_compress2(cctx, &frame[0], frame.size(), c.newBytes.data() + s * kPatchSegment, length));
            ZSTD_freeCCtx(cctx);
            seg.frameLength = static_cast<uint32_t>(frame.size());
            f.segments.push_back(seg);
            // Frames are kept apart from f, so a tweak to frameLength or to the segment list
            // leaves the real bytes as they were and the index disagrees with them.
            made.push_back(frame);
        }
        // Runs after compression and before the entry is written, so a changed field reaches the
        // index unchecked.
        if (tweak) tweak(f);
        Put(index, f.path.size(), 2);
        index += f.path;
        index += static_cast<char>(f.whole ? 2 : 1);
        index += '\0';
        if (!f.whole) {
            Put(index, f.oldSize, 8);
            PutDigest(index, f.oldSha256);
        }
        Put(index, f.newSize, 8);
        PutDigest(index, f.newSha256);
        Put(index, f.segments.size(), 4);
        for (const PatchSegment& s : f.segments) {
            Put(index, s.referenceOffset, 8);
            Put(index, s.referenceLength, 4);
            Put(index, s.frameLength, 4);
        }
        // No frame offsets are stored: frames follow in index order, and each start comes from the
        // lengths before it.
        for (const std::string& frame : made) frames += frame;
    }
    std::string out(kPatchMagic, sizeof kPatchMagic);
    Put(out, kPatchVersion, 4);
    // Zero keeps the true count; 3 with two changes announces an entry that the index lacks.
    Put(out, countOverride ? countOverride : changes.size(), 4);
    Put(out, index.size(), 8);
    return out + index + frames;
}

}   // namespace patchtest
