// updtool: builds update packages, inspects and checks them, prints checksums and catalog entries.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/Utilities.h"
#include "model/TUDRecord.h"
#include "installer/Package.h"
#include "installer/PackageStream.h"
#include "crypto/Sha256.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"
#include "tools/updtool/Signing.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

const char* const USAGE =
        "usage:\n"
        "  updtool pack -o OUT.upd --file PAYLOAD --name NAME --id N [--desc TEXT] [--dest FOLDER]\n"
        "               [--requires N,N,...] [--size TEXT] [--type move|run|unzip|self|N] [--texts FILE]\n"
        "      with --texts, the update's translations in FILE are checked and named\n"
        "  updtool inspect PACKAGE.upd\n"
        "  updtool crc FILE\n"
        "  updtool entry PACKAGE.upd --url URL [--patch PATCH.upd --patch-url URL] [--texts FILE]\n"
        "  updtool catalog FOLDER --base-url URL [-o CATALOG] [--content-names DIR] [--texts FILE]\n"
        "      an entry for every .upd in FOLDER and below, required ones first; the url is\n"
        "      URL followed by the package's path inside FOLDER; with --content-names, each\n"
        "      package is copied to DIR as <its SHA-256>.upd and the url names that copy;\n"
        "      the name.LANG: and desc.LANG: lines of CATALOG are kept, FILE's put over them\n"
        "  updtool patch --old OLD --new NEW -o OUT.upd --id N --name NAME [--desc TEXT] [--dest FOLDER]\n"
        "                [--requires N,N,...] [--by best|prefix|difference]\n"
        "      a patch package (install type 5) of what changed from OLD to NEW (a file each or\n"
        "      a folder each); catalog puts it in the entry of the full package of its id;\n"
        "      --by prefix makes no differences, for updaters that predate them\n"
        "  updtool lint CATALOG [--packages FOLDER] [--texts FILE] [--public-key PUBLIC.pub]\n"
        "      what the updater would drop or read otherwise than meant, line by line; with\n"
        "      --packages, each entry against the package in FOLDER whose path ends its url;\n"
        "      with --texts, FILE's texts against the catalog's ids and the languages shipped;\n"
        "      with --public-key, the signature (embedded, else CATALOG.minisig) and its expiry\n"
        "      (expired: an error; within 14 days: a warning, which alone exits 0)\n"
        "  updtool help | --help | --version\n"
        "Every command answers --help and --version.\n"
        "pack: --dest defaults to <INSTALLDIR>; --size to the payload's size; --type to move.\n"
        "Exit status: 0 done, 1 failed (unreadable or broken file, refused entry, findings of lint),\n"
        "2 usage error or a package pack refuses to build.\n";

}   // namespace

// Prints the message, then the whole of USAGE without SIGNING_USAGE, both to stderr. The value
// returned is meant to be passed straight on as the exit status.
int UsageError(const std::string& message) {
    std::fprintf(stderr, "updtool: %s\n%s", message.c_str(), USAGE);
    return EXIT_USAGE;
}

// A message names what a package or a catalog holds: its control characters reach no terminal.
int Failure(const std::string& message) {
    std::fprintf(stderr, "updtool: %s\n", EscapeControls(message).c_str());
    return EXIT_FAILED;
}

// Padded to eight upper-case digits, so checksums line up and compare as text: 255 becomes
// 0x000000FF. The ten characters and the terminator fit the buffer for every 32-bit value.
std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

// A whole decimal number that fits 32 bits; nothing else counts.
bool ParseInt(const std::string& text, int32_t& value) {
    if (text.empty()) return false;
    // A minus sign is the only character accepted besides digits, and only in front. A lone "-"
    // has no digits left and is refused. A plus sign or a space fails in the loop below, although
    // strtoll itself would accept them.
    size_t start = text[0] == '-' ? 1 : 0;
    if (start == text.size()) return false;
    for (size_t i = start; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
    }
    // The strtoll function reports overflow only through errno and never clears it, so an old
    // error would otherwise be taken for one of this number. A text too long for 64 bits fails on
    // errno, while 2147483648 converts and fails on the range. The caller's value is left alone in
    // both cases.
    errno = 0;
    long long v = std::strtoll(text.c_str(), nullptr, 10);
    if (errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
    value = static_cast<int32_t>(v);
    return true;
}

// Appends to ids rather than replacing them, and ids read before a bad item stay in the list when
// false is returned, so a caller should drop the list on failure.
bool ParseIdList(const std::string& text, std::vector<int32_t>& ids) {
    size_t start = 0;
    // The comparison includes the end of the text so that an empty last item is still looked at.
    // For "3,7," the third round starts at 4, the text's length, reads an empty item and fails in
    // ParseInt. An empty text fails the same way in the first round.
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int32_t id = 0;
        if (!ParseInt(item, id)) return false;
        ids.push_back(id);
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

// Names are matched exactly, in lower case. Other text must be a number, and that number is not
// checked against the known types here: Pack gives the result to PackRefusal for that. The patch
// type has no name in this table.
bool ParseInstallType(const std::string& text, int32_t& type) {
    static const std::map<std::string, int32_t> names = {
            {"move", INSTALL_MOVE}, {"run", INSTALL_RUN}, {"unzip", INSTALL_UNZIP}, {"self", INSTALL_SELF}};
    auto found = names.find(text);
    if (found != names.end()) {
        type = found->second;
        return true;
    }
    return ParseInt(text, type);
}

// The number comes first and is shown even for a type the switch does not know, so 99 reads "99
// (does nothing)".
std::string InstallTypeText(int32_t type) {
    const char* name = "does nothing";
    switch (type) {
    case INSTALL_MOVE: name = "move"; break;
    case INSTALL_RUN: name = "run"; break;
    case INSTALL_UNZIP: name = "unzip"; break;
    case INSTALL_SELF: name = "self"; break;
    case INSTALL_PATCH: name = "patch"; break;
    default: break;
    }
    return std::to_string(type) + " (" + name + ")";
}

// Writes the form that ParseIdList reads, such as "3,7,12". An empty list gives an empty text,
// which ParseIdList would refuse.
std::string JoinIds(const std::vector<int32_t>& ids) {
    std::string text;
    for (size_t i = 0; i < ids.size(); ++i) text += (i ? "," : "") + std::to_string(ids[i]);
    return text;
}

// Sorts the arguments from index first on into positional ones and options, each of which takes a
// value. Only names in known are accepted, spelled with their dashes. On false, error holds the
// text for UsageError and args may already be partly filled.
bool ParseArguments(int argc, char** argv, int first, const std::vector<std::string>& known, Arguments& args,
                    std::string& error) {
    for (int i = first; i < argc; ++i) {
        std::string arg = argv[i];
        // A single "-" and an empty argument count as positional. Anything longer that starts with
        // a dash is an option, so a negative number can only be given as an option's value.
        if (arg.size() < 2 || arg[0] != '-') {
            args.positional.push_back(arg);
            continue;
        }
        std::string key = arg;
        std::string value;
        bool hasValue = false;
        // Only long options can carry their value after an equals sign; "-o=x" is looked up whole
        // and is unknown. The first equals sign splits, so "--url=a?b=c" gives the value "a?b=c".
        // With "--size=" the value is empty but present, and the next argument is not consumed.
        size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            key = arg.substr(0, equals);
            value = arg.substr(equals + 1);
            hasValue = true;
        }
        bool isKnown = false;
        for (const std::string& k : known) isKnown = isKnown || k == key;
        if (!isKnown) {
            error = "unknown option " + key;
            return false;
        }
        if (!hasValue) {
            if (i + 1 >= argc) {
                error = key + " needs a value";
                return false;
            }
            // The next argument is taken as it stands, whatever it starts with, which lets "--id
            // -5" through. Advancing i here keeps the loop from reading the value again as an
            // argument of its own.
            value = argv[++i];
        }
        if (args.options.count(key)) {
            error = key + " given twice";
            return false;
        }
        args.options[key] = value;
    }
    return true;
}

bool FileSize(const std::string& path, uint64_t& size) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in.is_open()) return false;
    in.seekg(0, std::ios::end);
    std::streamoff end = in.tellg();
    // A failed seek or tell shows up as a position of -1, which must be caught before the cast
    // would turn it into a huge size.
    if (end < 0) return false;
    size = static_cast<uint64_t>(end);
    return true;
}

// The old file goes only in the same step that puts the new one in its place: a failed replace
// leaves it as it was.
bool ReplaceFile(const std::string& from, const std::string& to) {
    return static_cast<bool>(RenameReplacing(from, to));
}

// Returns false only when there are no package fields to show: the file is unreadable, is no
// package or holds no update data. In other cases it returns true with the fields filled, and a
// damaged or incomplete package is told by a non-empty info.problem. Callers therefore have to
// look at both. With digest set, the size and SHA-256 are taken in the same pass.
bool ReadPackage(const std::string& path, PackageInfo& info, bool checkPayload, bool digest) {
    // The updater's own reading; the payload is summed, never written.
    Sha256 hash;
    PackageStream stream(
            [&](const PackageFields& soFar, uint64_t, uint32_t) {
                // The fields met so far are judged here, not those known at the end, so a file
                // name stored after the payload does not count.
                info.fileNameBeforePayload =
                        soFar.storedFileName && IsUsablePayloadName(FileNamePart(MoxStr(*soFar.storedFileName)));
                PayloadWanted wanted;
                wanted.sum = checkPayload;
                return wanted;
            },
            digest ? &hash : nullptr);
    const bool readable = FeedFile(stream, path);
    const PackageRead& read = stream.End();
    // Filled before the verdict is looked at, so a file that was read but turns out to be no
    // package still gets its size and digest.
    if (digest && readable) {
        info.bytes = hash.Count();
        info.sha256 = hash.FinalHex();
    }
    if (!readable || read.verdict == PACKAGE_NOT_PACKAGE) {
        info.problem = path + " is not an update package (no chunk file of type UPDATEFILE with VERSION 1)";
        return false;
    }
    if (read.verdict == PACKAGE_NO_DATA) {
        info.problem = path + " holds no update data (UPDATEDATA)";
        return false;
    }
    const PackageFields& f = read.fields;
    info.name = f.name;
    info.description = f.description;
    info.destination = f.destination;
    info.sizeText = f.sizeText;
    info.storedFileName = f.storedFileName.value_or(std::string());
    info.id = f.id.value_or(-1);
    info.crc = f.crc.value_or(0);
    info.installType = f.installType.value_or(0);
    info.requires = f.requires;
    info.hasPayload = read.payloadMet;
    info.payloadOffset = read.payloadOffset;
    info.payloadLength = read.payloadLength;
    // Without checkPayload nothing was summed, so the announced length and stored checksum are
    // repeated. The checksum comparison below then cannot fail, and a package read this way has
    // not had its payload verified.
    info.payloadBytes = checkPayload ? read.payloadBytes : read.payloadLength;
    info.payloadCrc = checkPayload ? read.payloadCrc : info.crc;
    // Only the first problem that applies is kept, so the order matters. A cut package is named at
    // three points: with no payload met, with a payload that ends early, such as "600 of 1000
    // bytes", and with a whole payload but a later part missing. The payload test uses
    // read.payloadBytes because info.payloadBytes may just repeat the announced length. The
    // archive is examined last, once the checksum has matched.
    if (read.verdict == PACKAGE_DAMAGED) {
        info.problem = "the package is damaged: a chunk runs past its container, or a field has the wrong length";
    } else if (!info.hasPayload) {
        info.problem =
                read.verdict == PACKAGE_CUT ? "the package is cut short" : "the package holds no payload (UPDATE_FILE)";
    } else if (!info.fileNameBeforePayload) {
        info.problem = "the package has no usable payload file name before its payload";
    } else if (read.payloadBytes < info.payloadLength) {
        info.problem = "the payload is cut short: " + std::to_string(read.payloadBytes) + " of " +
                       std::to_string(info.payloadLength) + " bytes";
    } else if (read.verdict == PACKAGE_CUT) {
        info.problem = "the package is cut short";
    } else if (info.payloadCrc != info.crc) {
        info.problem =
                "the payload's checksum " + Hex(info.payloadCrc) + " does not match the package's " + Hex(info.crc);
    } else if (checkPayload && info.installType == INSTALL_UNZIP) {
        // The archive is read where it lies in the package.
        std::string unzippable = UnzipRefusal(path, info.payloadOffset, info.payloadLength);
        if (!unzippable.empty()) info.problem = "the payload " + unzippable;
    }
    return true;
}

// A value that a catalog line can carry between double quotes.
bool CatalogSafe(const std::string& key, const std::string& value, std::string& problem) {
    // Line breaks would end the catalog line and a double quote would end the value. No escaping
    // is attempted: the value is refused, with key naming the field in the message.
    if (value.find_first_of("\"\r\n") != std::string::npos) {
        problem = "the " + key + " holds a double quote or a line break, which a catalog cannot carry";
        return false;
    }
    return true;
}

namespace {

int Pack(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(
                argc, argv, 2,
                {"-o", "--file", "--name", "--id", "--desc", "--dest", "--requires", "--size", "--type", "--texts"},
                args, error))
        return UsageError(error);
    if (!args.positional.empty()) return UsageError("unexpected argument " + args.positional[0]);
    for (const char* required : {"-o", "--file", "--name", "--id"}) {
        if (!args.options.count(required)) return UsageError(std::string("pack needs ") + required);
    }
    TUDRecord record(STATUS_AVAILABLE);
    record.name = args.options["--name"];
    if (!ParseInt(args.options["--id"], record.id)) return UsageError("--id needs a whole number");
    if (args.options.count("--desc")) record.description = args.options["--desc"];
    if (args.options.count("--dest")) record.destination = args.options["--dest"];
    if (args.options.count("--requires") && !ParseIdList(args.options["--requires"], record.requires))
        return UsageError("--requires needs whole numbers separated by commas");
    record.installType = INSTALL_MOVE;
    if (args.options.count("--type") && !ParseInstallType(args.options["--type"], record.installType))
        return UsageError("--type needs move, run, unzip, self or a number");
    // Packages that no updater could ever install are refused here rather than at the player's.
    std::string refusal = PackRefusal(record.id, record.requires, record.installType, record.destination);
    if (!refusal.empty()) return Refused(refusal);

    std::vector<std::string> languages;
    if (args.options.count("--texts")) {
        const std::vector<std::string> problems = UpdateTexts(args.options["--texts"], record.id, languages);
        for (const std::string& problem : problems) Failure(problem);
        if (!problems.empty()) return EXIT_FAILED;
    }

    const std::string payload = args.options["--file"];
    const std::string out = args.options["-o"];
    if (!IsUsablePayloadName(FileNamePart(MoxStr(payload))))
        return Failure("the payload path " + payload + " does not end in a file name");
    if (record.installType == INSTALL_UNZIP && FileExists(MoxStr(payload))) {
        std::string unzippable = UnzipRefusal(payload);
        if (!unzippable.empty()) return Refused("the payload " + payload + " " + unzippable);
    }
    uint64_t payloadSize = 0;
    if (!FileSize(payload, payloadSize)) return Failure("cannot read the payload " + payload);
    if (payloadSize > 0xFFFFFFFFull - 1024) return Failure("the payload " + payload + " is too large for a package");
    record.sizeText = args.options.count("--size") ? args.options["--size"] : ReadableSize(payloadSize);
    record.payloadPath = payload;

    // Written beside the target and checked first, so a failure leaves an existing OUT alone.
    const std::string fresh = out + ".new";
    std::remove(fresh.c_str());
    // The checksum is taken while the payload is copied in, and written into its chunk after.
    WritePackageSummingPayload(record, fresh);
    PackageInfo written;
    if (!ReadPackage(fresh, written, false) || !written.problem.empty() || written.payloadLength != payloadSize) {
        std::remove(fresh.c_str());
        return Failure("cannot write the package " + out);
    }
    if (!ReplaceFile(fresh, out)) {
        std::remove(fresh.c_str());
        return Failure("cannot write the package " + out);
    }
    std::printf("%s: %s, id %d, payload %s (%s), checksum %s\n", out.c_str(), EscapeControls(record.name).c_str(),
                record.id, payload.c_str(), ReadableSize(payloadSize).c_str(), Hex(record.crc).c_str());
    if (args.options.count("--texts")) {
        std::string list;
        for (const std::string& language : languages) list += (list.empty() ? "" : ", ") + language;
        std::printf("texts in %s: %s\n", EscapeControls(args.options["--texts"]).c_str(),
                    list.empty() ? "none for this id" : list.c_str());
    }
    return EXIT_OK;
}

int Inspect(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {}, args, error)) return UsageError(error);
    if (args.positional.size() != 1) return UsageError("inspect needs one package");
    const std::string path = args.positional[0];
    PackageInfo info;
    if (!ReadPackage(path, info)) return Failure(info.problem);
    // The package's texts as updater shows them: no name sends the terminal a command.
    std::printf("name: %s\n", EscapeControls(info.name).c_str());
    std::printf("id: %d\n", info.id);
    std::printf("description: %s\n", EscapeControls(info.description).c_str());
    std::printf("destination: %s\n", EscapeControls(info.destination).c_str());
    std::printf("requires: %s\n", JoinIds(info.requires).c_str());
    std::printf("crc: %s\n", Hex(info.crc).c_str());
    std::printf("size: %s\n", EscapeControls(info.sizeText).c_str());
    std::printf("install type: %s\n", InstallTypeText(info.installType).c_str());
    std::printf("file name: %s\n", EscapeControls(FileNamePart(MoxStr(info.storedFileName)).Str()).c_str());
    std::printf("stored file name: %s\n", EscapeControls(info.storedFileName).c_str());
    std::printf("payload bytes: %u\n", static_cast<unsigned>(info.payloadLength));
    std::printf("payload crc: %s\n", Hex(info.payloadCrc).c_str());
    std::printf("check: %s\n", info.problem.empty() ? "ok" : "failed");
    if (!info.problem.empty()) return Failure(path + ": " + info.problem);
    if (info.installType == INSTALL_PATCH && !PrintPatchFiles(path, info)) return EXIT_FAILED;
    return EXIT_OK;
}

int Crc(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {}, args, error)) return UsageError(error);
    if (args.positional.size() != 1) return UsageError("crc needs one file");
    uint32_t crc = 0;
    // Sums the named file as a whole and does not look for a package in it; for the checksum of a
    // package's payload, use inspect.
    if (!ComputeFileCrc(MoxStr(args.positional[0]), crc)) return Failure("cannot read " + args.positional[0]);
    std::printf("%s\n", Hex(crc).c_str());
    return EXIT_OK;
}

int Entry(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {"--url", "--patch", "--patch-url", "--texts"}, args, error))
        return UsageError(error);
    if (args.options.count("--patch") != args.options.count("--patch-url"))
        return UsageError("--patch and --patch-url go together");
    if (args.positional.size() != 1) return UsageError("entry needs one package");
    if (!args.options.count("--url")) return UsageError("entry needs --url");
    const std::string path = args.positional[0];
    const std::string url = args.options["--url"];
    PackageInfo info;
    if (!ReadPackage(path, info, true, true)) return Failure(info.problem);
    if (!info.problem.empty()) return Failure(path + ": " + info.problem);
    std::string problem;
    std::vector<std::string> lines;
    if (!CatalogEntryLines(info, url, info.sha256, info.bytes, lines, problem)) return Failure(path + ": " + problem);
    if (args.options.count("--texts")) {
        std::vector<std::string> languages;
        const std::vector<std::string> problems = UpdateTexts(args.options["--texts"], info.id, languages, &lines);
        for (const std::string& found : problems) Failure(found);
        if (!problems.empty()) return EXIT_FAILED;
    }
    if (args.options.count("--patch") &&
        !PatchEntryLines(info, args.options["--patch"], args.options["--patch-url"], lines, problem))
        return Failure(problem);
    for (const std::string& line : lines) std::printf("%s\n", line.c_str());
    return EXIT_OK;
}

}   // namespace

// The usage lines of one command, with their continuation lines; empty for an unknown one.
std::string CommandUsage(const std::string& command) {
    const std::string text = std::string(USAGE) + SIGNING_USAGE;
    const std::string head = "  updtool " + command;
    std::string lines;
    // Carried from line to line: a command's line sets or clears it, a line indented by three or
    // more spaces keeps it, and any other line clears it. That is how option lines stay with their
    // command, while the closing notes of USAGE belong to none.
    bool inCommand = false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start + 1);
        start = end == std::string::npos ? text.size() : end + 1;
        // Ten is the length of the prefix with its trailing space. The command must also be
        // followed by a space or a line break, so "pa" matches neither pack nor patch.
        bool commandLine = line.compare(0, 10, "  updtool ") == 0;
        if (commandLine)
            inCommand = line.compare(0, head.size(), head) == 0 &&
                        (line.size() == head.size() || line[head.size()] == ' ' || line[head.size()] == '\n');
        else if (line.compare(0, 3, "   ") != 0)
            inCommand = false;
        if (inCommand) lines += line;
    }
    return lines;
}

int main(int argc, char** argv) {
    if (argc < 2) return UsageError("no command");
    const std::string command = argv[1];
    if (command == "--version" || command == "version") {
        std::printf("updtool %s\n", MOX_VERSION);
        return EXIT_OK;
    }
    if (command == "help" || command == "--help" || command == "-h") {
        std::fputs(USAGE, stdout);
        std::fputs(SIGNING_USAGE, stdout);
        return EXIT_OK;
    }
    // Runs before any command, so a help or version request needs no other valid arguments, and
    // the first one found wins. Option values are not told apart here: "--name --help" also prints
    // the help.
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--version") {
            std::printf("updtool %s\n", MOX_VERSION);
            return EXIT_OK;
        }
        // Empty for an unknown command, so asking for its help falls through to the "unknown
        // command" error at the end.
        std::string usage = CommandUsage(command);
        if ((arg == "--help" || arg == "-h") && !usage.empty()) {
            std::printf("usage:\n%s", usage.c_str());
            return EXIT_OK;
        }
    }
    if (command == "pack") return Pack(argc, argv);
    if (command == "inspect") return Inspect(argc, argv);
    if (command == "crc") return Crc(argc, argv);
    if (command == "entry") return Entry(argc, argv);
    if (command == "catalog") return CatalogCommand(argc, argv);
    if (command == "lint") return LintCommand(argc, argv);
    if (command == "patch") return PatchCommand(argc, argv);
    if (command == "keygen") return KeygenCommand(argc, argv);
    if (command == "sign") return SignCommand(argc, argv);
    if (command == "verify") return VerifyCommand(argc, argv);
    return UsageError("unknown command " + command);
}
