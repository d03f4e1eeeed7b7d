// Update packages: opening and checking them, writing them, and the sampled payload checksum.
#include "installer/Package.h"

#include "MoxDepot/Utilities.h"
#include "chunkfile/ChunkFileReader.h"
#include "chunkfile/ChunkFileWriter.h"
#include "chunkfile/TagId.h"
#include "engine/TUDRecord.h"
#include "engine/UpdateEngine.h"
#include "platform/FileSystem.h"
#include "platform/MessageBox.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <vector>

namespace {

const size_t READ_BLOCK = 256 * 1024;   // stays in cache while its sample is summed

// Slicing-by-8 tables; table[0] is the standard CRC-32 table.
struct CrcTables {
    uint32_t t[8][256];
    CrcTables() {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[0][i] = c;
        }
        for (uint32_t i = 0; i < 256; ++i) {
            for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
        }
    }
};

const CrcTables& Tables() {
    static const CrcTables tables;
    return tables;
}

const char* const CORRUPT_PACKAGE = "Failed CRC test. Currupt .upd file";

}  // namespace

void SampledCrc::Feed(const void* data, size_t count) {
    const unsigned char* p = static_cast<const unsigned char*>(data);
    size_t skip = static_cast<size_t>((4 - total % 4) % 4);   // bytes before the next group starts
    total += count;
    if (skip >= count) return;
    p += skip;
    count -= skip;
    size_t fed = (count + 3) / 4;   // one byte per group that starts in this block
    const uint32_t (*t)[256] = Tables().t;
    uint32_t c = reg;
    size_t i = 0;
    for (; i + 8 <= fed; i += 8) {
        const unsigned char* q = p + 4 * i;
        uint32_t one = c ^ (q[0] | (q[4] << 8) | (q[8] << 16) | (uint32_t(q[12]) << 24));
        uint32_t two = q[16] | (q[20] << 8) | (q[24] << 16) | (uint32_t(q[28]) << 24);
        c = t[7][one & 0xFF] ^ t[6][(one >> 8) & 0xFF] ^ t[5][(one >> 16) & 0xFF] ^ t[4][one >> 24] ^
            t[3][two & 0xFF] ^ t[2][(two >> 8) & 0xFF] ^ t[1][(two >> 16) & 0xFF] ^ t[0][two >> 24];
    }
    for (; i < fed; ++i) c = t[0][(c ^ p[4 * i]) & 0xFF] ^ (c >> 8);
    reg = c;
    lastFed = p[4 * (fed - 1)];
}

uint32_t SampledCrc::Value() const {
    uint32_t c = reg;
    // The read that meets the end finds no new group and feeds the last one again.
    if (total > 0 && total % 4 == 0) c = Tables().t[0][(c ^ lastFed) & 0xFF] ^ (c >> 8);
    return ~c;
}

bool ComputeFileCrc(MoxStr path, uint32_t& crc) {
    std::ifstream in(path.CStr(), std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    std::vector<char> block(READ_BLOCK);
    SampledCrc sum;
    while (in) {
        in.read(block.data(), static_cast<std::streamsize>(block.size()));
        std::streamsize got = in.gcount();
        if (got > 0) sum.Feed(block.data(), static_cast<size_t>(got));
    }
    if (in.bad()) return false;
    crc = sum.Value();
    return true;
}

bool ComputeStreamCrc(std::istream& in, uint64_t offset, uint64_t count, uint32_t& crc, uint64_t* bytesRead) {
    in.clear();
    in.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    SampledCrc sum;
    if (in) {
        std::vector<char> block(static_cast<size_t>(std::min<uint64_t>(count, READ_BLOCK)));
        uint64_t remaining = count;
        while (remaining > 0 && in) {
            size_t piece = static_cast<size_t>(std::min<uint64_t>(remaining, block.size()));
            in.read(block.data(), static_cast<std::streamsize>(piece));
            std::streamsize got = in.gcount();
            if (got <= 0) break;
            sum.Feed(block.data(), static_cast<size_t>(got));
            remaining -= static_cast<uint64_t>(got);
        }
    }
    crc = sum.Value();
    if (bytesRead) *bytesRead = sum.Count();
    in.clear();
    return sum.Count() == count;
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
           FileNamePart(fileName).Length() == fileName.Length();
}

void TUDRecord::OpenPackage(const std::string& path) {
    packagePath = path;
    ChunkFileReader reader;
    bool usable = reader.Open(MoxStr(path), UPDATEFILE) == 1 && reader.FindChunk(UPDATEDATA);
    if (usable) {
        MoxStr newName, newSize, newDescription, newDestination, newPayload;
        bool crcPassed = false;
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
                reader.ReadInt(id);
            } else if (tag == UPDATE_CRC) {
                reader.ReadInt(crc);
            } else if (tag == UPDATE_INSTALLTYPE) {
                reader.ReadInt(installType);
            } else if (tag == UPDATE_REQUIRES) {
                int32_t required = 0;
                reader.ReadInt(required);
                requires.push_back(required);
            } else if (tag == UPDATE_FILENAME) {
                MoxStr text;
                reader.ReadString(text);
                fileName = FileNamePart(text).Str();
            } else if (tag == UPDATE_FILE) {
                crcPassed = false;
                if (!IsUsablePayloadName(MoxStr(fileName))) {
                    // The name comes from the network: without a proper file name the payload
                    // would not be a file inside the download folder. Nothing is written.
                    newPayload.Empty();
                    payloadPath.clear();
                    reader.SkipChunk();
                    continue;
                }
                newPayload = MoxStr(engine->downloadFolder) + fileName.c_str();
                payloadPath = newPayload.Str();
                if (FileExists(newPayload) && VerifyPayloadCrc()) {
                    crcPassed = true;
                    reader.SkipChunk();
                } else if (!reader.ExtractToFile(newPayload)) {
                    newPayload.Empty();
                }
            } else {
                reader.SkipChunk();
            }
        }
        name = newName.Str();
        sizeText = newSize.Str();
        description = newDescription.Str();
        destination = newDestination.Str();
        payloadPath = newPayload.Str();
        reader.Close();

        if (!destination.empty()) {
            destination = ResolveDestination(MoxStr(destination), MoxStr(engine->installFolder)).Str();
            if (destination.empty()) {
                SetFailed("Couldn't build destination directory");
                return;
            }
        }
        usable = crcPassed || VerifyPayloadCrc();
        if (usable) {
            if (status == STATUS_AVAILABLE) status = STATUS_DOWNLOADED;
            sizeText.clear();
            return;
        }
    }
    reader.Close();
    RemoveFile(packagePath);
    if (status == STATUS_DOWNLOADED) {
        SetFailed(CORRUPT_PACKAGE);
    } else {
        ShowMessageBox(name + " did not survive the download. Try downloading it again.", "Error",
                       MB_BUTTONS_OK, MB_ICON_NONE);
    }
}

bool TUDRecord::VerifyPayloadCrc() {
    uint32_t actual = 0;
    if (!payloadPath.empty() && ComputeFileCrc(MoxStr(payloadPath), actual) && actual == crc) return true;
    if (!payloadPath.empty()) RemoveFile(payloadPath);
    return false;
}

void TUDRecord::WritePackage(const std::string& path) {
    packagePath = path;
    ChunkFileWriter writer;
    writer.Open(MoxStr(path), UPDATEFILE);
    writer.BeginChunk(static_cast<uint32_t>(UPDATEDATA.Id()));
    writer.WriteString(UPDATE_NAME, MoxStr(name));
    writer.WriteInt(UPDATE_ID, id);
    writer.WriteString(UPDATE_DESCRIPTION, MoxStr(description));
    writer.WriteString(UPDATE_DESTLOC, MoxStr(destination));
    for (int32_t required : requires) writer.WriteInt(UPDATE_REQUIRES, required);
    writer.WriteInt(UPDATE_CRC, static_cast<int32_t>(crc));
    writer.WriteString(UPDATE_SIZE, MoxStr(sizeText));
    writer.WriteInt(UPDATE_INSTALLTYPE, installType);
    writer.WriteString(UPDATE_FILENAME, MoxStr(payloadPath));
    writer.WriteFile(UPDATE_FILE, MoxStr(payloadPath));
    writer.EndChunk();
    writer.Close();
}
