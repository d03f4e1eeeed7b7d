// A small writer of stored (uncompressed) zip archives, for names that real zip tools refuse.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

class ZipWriter {
public:
    // dosDateTime: DOS date in the high 16 bits, time in the low 16 bits.
    void Add(const std::string& name, const std::string& data, uint32_t dosDateTime = 0x50224000u) {
        entries.push_back({name, data, dosDateTime, static_cast<uint32_t>(data.size())});
    }
    // An entry with general purpose flags set (0x800: the name is UTF-8).
    void AddFlagged(const std::string& name, const std::string& data, uint16_t flags) {
        entries.push_back({name, data, 0x50224000u, static_cast<uint32_t>(data.size()), flags});
    }
    // An entry whose headers declare another uncompressed size than its data has.
    void AddDeclaring(const std::string& name, const std::string& data, uint32_t declaredSize) {
        entries.push_back({name, data, 0x50224000u, declaredSize});
    }

    std::string Bytes() const {
        std::string out, central;
        for (const Entry& e : entries) {
            uint32_t crc = static_cast<uint32_t>(
                    crc32(0L, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
            uint32_t offset = static_cast<uint32_t>(out.size());
            Put32(out, 0x04034b50u);
            Common(out, e, crc);
            Put16(out, 0);   // extra field length
            out += e.name;
            out += e.data;

            Put32(central, 0x02014b50u);
            Put16(central, 20);   // made by
            Common(central, e, crc);
            Put16(central, 0);   // extra field length
            Put16(central, 0);   // comment length
            Put16(central, 0);   // disk
            Put16(central, 0);   // internal attributes
            Put32(central, 0);   // external attributes
            Put32(central, offset);
            central += e.name;
        }
        uint32_t centralOffset = static_cast<uint32_t>(out.size());
        out += central;
        Put32(out, 0x06054b50u);
        Put16(out, 0);
        Put16(out, 0);
        Put16(out, static_cast<uint16_t>(entries.size()));
        Put16(out, static_cast<uint16_t>(entries.size()));
        Put32(out, static_cast<uint32_t>(central.size()));
        Put32(out, centralOffset);
        Put16(out, 0);
        return out;
    }

private:
    struct Entry {
        std::string name;
        std::string data;
        uint32_t dosDateTime;
        uint32_t declaredSize;
        uint16_t flags = 0;
    };

    static void Put16(std::string& s, uint16_t v) {
        s += static_cast<char>(v & 0xff);
        s += static_cast<char>(v >> 8);
    }
    static void Put32(std::string& s, uint32_t v) {
        Put16(s, static_cast<uint16_t>(v & 0xffff));
        Put16(s, static_cast<uint16_t>(v >> 16));
    }
    // The fields that local and central headers share, from "version needed" to the name length.
    static void Common(std::string& s, const Entry& e, uint32_t crc) {
        Put16(s, 20);   // version needed
        Put16(s, e.flags);
        Put16(s, 0);   // stored
        Put16(s, static_cast<uint16_t>(e.dosDateTime & 0xffff));
        Put16(s, static_cast<uint16_t>(e.dosDateTime >> 16));
        Put32(s, crc);
        Put32(s, static_cast<uint32_t>(e.data.size()));
        Put32(s, e.declaredSize);
        Put16(s, static_cast<uint16_t>(e.name.size()));
    }

    std::vector<Entry> entries;
};
