// Fuzz harness: the package stream walks any bytes' chunk headers, in odd block sizes and passing
// what it may skip, and judges them as one whole block does; a payload file holds only the
// input's bytes at the payload's offset.
#include "installer/PackageStream.h"
#include "tests/fuzz/FuzzSupport.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

struct Fed {
    PackageRead read;
    std::string payload;   // what the payload file held; empty when none was made
};

// Feeds size bytes in blocks whose sizes step through 1..13 from a start the input picks; with
// skipping, what the stream may pass is skipped instead of fed. Every payload is summed, and
// written when write is set.
Fed Feed(const uint8_t* data, size_t size, bool skipping, bool write) {
    int payloads = 0;   // a name per payload: the stream removes an earlier one's file itself
    PackageStream stream([&](const PackageFields&, uint64_t, uint32_t) {
        PayloadWanted wanted;
        wanted.sum = !skipping;
        if (write) wanted.writeTo = fuzz::Scratch() + "payload" + std::to_string(++payloads) + ".part";
        return wanted;
    });
    size_t block = size ? data[0] % 13 + 1 : 1;
    for (size_t at = 0; at < size;) {
        const uint64_t skip = skipping ? std::min<uint64_t>(stream.Skippable(), size - at) : 0;
        if (skip > 0) {
            stream.Skip(skip);
            at += skip;
            continue;
        }
        const size_t n = std::min(block, size - at);
        stream.Feed(data + at, n);
        at += n;
        block = block % 13 + 1;
    }
    Fed fed;
    fed.read = stream.End();
    if (!fed.read.payloadPath.empty()) {
        std::ifstream in(fed.read.payloadPath, std::ios::binary);
        fed.payload.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return fed;
}

bool SameJudgement(const PackageRead& a, const PackageRead& b) {
    const PackageFields& f = a.fields;
    const PackageFields& g = b.fields;
    return a.verdict == b.verdict && a.payloadMet == b.payloadMet && a.payloadOffset == b.payloadOffset &&
           a.payloadLength == b.payloadLength && a.payloadBytes == b.payloadBytes && f.name == g.name &&
           f.description == g.description && f.destination == g.destination && f.sizeText == g.sizeText &&
           f.storedFileName == g.storedFileName && f.id == g.id && f.installType == g.installType && f.crc == g.crc &&
           f.requires == g.requires;
}

}   // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EmptyScratch();
    const Fed whole = [&] {
        PackageStream stream([](const PackageFields&, uint64_t, uint32_t) { return PayloadWanted{true, ""}; });
        stream.Feed(data, size);
        Fed fed;
        fed.read = stream.End();
        return fed;
    }();
    const PackageRead& r = whole.read;
    // Nothing is read past the input, nor past the payload's own length.
    if (r.bytes != size || r.payloadBytes > r.payloadLength) std::abort();
    if (r.payloadMet && r.payloadOffset + r.payloadBytes > size) std::abort();
    if (r.verdict == PACKAGE_OK && r.payloadMet && r.payloadBytes != r.payloadLength) std::abort();

    const Fed written = Feed(data, size, false, true);
    if (!SameJudgement(r, written.read) || written.read.payloadCrc != r.payloadCrc) std::abort();
    if (!written.read.payloadPath.empty()) {
        // The file holds the payload's bytes as they came (a cut one, some of them: it is no payload),
        // and it is whole exactly when they all came.
        const std::string expected(reinterpret_cast<const char*>(data) + r.payloadOffset, r.payloadBytes);
        if (written.payload != expected.substr(0, written.payload.size())) std::abort();
        const bool whole = r.payloadBytes == r.payloadLength;
        if (written.read.payloadWritten != whole || (whole && written.payload != expected)) std::abort();
    }
    // Skipping what may be passed changes nothing of the judgement.
    if (!SameJudgement(r, Feed(data, size, true, false).read)) std::abort();
    return 0;
}
