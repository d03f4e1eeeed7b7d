// updtool catalog: one catalog for a folder of packages, required updates first.
#include "tools/updtool/UpdTool.h"

#include "MoxDepot/MoxStr.h"
#include "MoxDepot/Utilities.h"
#include "catalog/CatalogSyntax.h"
#include "model/TUDRecord.h"
#include "platform/FileSystem.h"
#include "platform/PlainText.h"

#include <cctype>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <map>

namespace {

// Reads the packages of one folder and turns them into the text of a catalog. A first loop reads
// the packages and files them by id, full packages apart from patches; the checks between packages
// and the ordering work on those maps. A second loop follows that order, gives each package its
// published name and builds its entry, into which kept translations and patch lines are then
// merged. Problems from all these steps gather in one list, and the text goes out only when that
// list is still empty at the end.
struct CatalogPackage {
    FoundPackage file;
    PackageInfo info;
    // Copied from info once the package has been read without a problem. Until then the digest is
    // empty, and CatalogEntryLines leaves out both the digest and the byte count for an empty
    // digest.
    std::string sha256;
    uint64_t bytes = 0;
};

}   // namespace

// Keeps letters, digits, the four marks below and the slash, so folders stay folders in the url. A
// percent sign is encoded too, so encoding a path twice gives a different result: a space becomes
// %20, then %2520.
std::string PercentEncodePath(const std::string& path) {
    static const char* const hex = "0123456789ABCDEF";
    std::string encoded;
    // The unsigned type matters: isalnum takes no negative values but EOF, and a negative byte
    // shifted right would index in front of the hex table.
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded += static_cast<char>(c);
        } else {
            encoded += '%';
            // The upper four bits come first: byte 0xC3 is 195, 195 >> 4 is 12 and gives C, 195 &
            // 15 is 3 and gives 3, so the result is %C3.
            encoded += hex[c >> 4];
            encoded += hex[c & 15];
        }
    }
    return encoded;
}

// Answers false with problem set at the first obstacle. By then lines may already hold the entry,
// so a caller must not use them after a false. The first four lines have fixed places, which
// CatalogCommand relies on when it inserts translations.
bool CatalogEntryLines(const PackageInfo& info, const std::string& url, const std::string& sha256, uint64_t bytes,
                       std::vector<std::string>& lines, std::string& problem) {
    if (info.id < 0) {
        problem = "the id is negative; a catalog drops such entries";
        return false;
    }
    if (FileNamePart(MoxStr(url)).IsEmpty()) {
        problem = "the url " + url + " does not end in a file name";
        return false;
    }
    // The values are put between double quotes below just as they are, so they have to pass before
    // a line is built. The first one refused ends the test, and problem speaks of that one alone.
    if (!CatalogSafe("name", info.name, problem) || !CatalogSafe("description", info.description, problem) ||
        !CatalogSafe("url", url, problem) || !CatalogSafe("size", info.sizeText, problem))
        return false;
    lines = {"{",
             "ID: " + std::to_string(info.id),
             "name: \"" + info.name + "\"",
             "desc: \"" + info.description + "\"",
             "url: \"" + url + "\"",
             "size: \"" + info.sizeText + "\""};
    // Digest and byte count go together: without a digest the byte count is left out as well,
    // whatever its value.
    if (!sha256.empty()) {
        lines.push_back("sha256: " + sha256);
        lines.push_back("bytes: " + std::to_string(bytes));
    }
    if (!info.requires.empty()) lines.push_back("deps: " + JoinIds(info.requires));
    lines.push_back("}");
    // Sizes are bytes without the line end, and a line of exactly the limit passes. A longer one
    // would be cut by the reader, which takes the remainder as a line of its own.
    for (const std::string& line : lines) {
        if (static_cast<int>(line.size()) > CATALOG_LINE_LIMIT) {
            problem = "the line \"" + line.substr(0, 20) + "...\" is longer than a catalog line (" +
                      std::to_string(CATALOG_LINE_LIMIT) + " characters)";
            return false;
        }
    }
    return true;
}

int CatalogCommand(int argc, char** argv) {
    Arguments args;
    std::string error;
    if (!ParseArguments(argc, argv, 2, {"--base-url", "-o", "--content-names", "--texts"}, args, error))
        return UsageError(error);
    if (args.positional.size() != 1) return UsageError("catalog needs one folder");
    if (!args.options.count("--base-url")) return UsageError("catalog needs --base-url");
    std::string base = args.options["--base-url"];
    if (base.empty()) return UsageError("--base-url needs an address");
    // Names are appended directly: without the slash a base ending in "files" and the package
    // a.upd would run together as "filesa.upd".
    if (base.back() != '/') base += '/';
    const std::string folder = EnsureTrailingSeparator(MoxStr(args.positional[0])).Str();
    if (!PathMatchesAnything(args.positional[0])) return Failure("cannot read the folder " + args.positional[0]);

    std::vector<FoundPackage> files;
    FindPackages(folder, files);
    if (files.empty()) return Failure("no .upd package in " + args.positional[0]);
    // Sized once and not resized afterwards, so the indexes that byId and patchById keep go on
    // naming the same packages.
    std::vector<CatalogPackage> packages(files.size());
    for (size_t i = 0; i < files.size(); ++i) packages[i].file = files[i];

    // Every problem is one line; the catalog is written only when there is none.
    std::vector<std::string> problems;
    // Holds full packages only, as indexes into packages. The map of requirements below gets the
    // same ids, so an id taken from it can be looked up here.
    std::map<int32_t, size_t> byId;
    std::map<int32_t, std::vector<int32_t>> requires;
    std::map<std::string, std::string> byLocalName;   // the updater saves a package under its url's file name
    std::map<int32_t, size_t> patchById;   // patch packages go into the entry of the full package of their id
    for (size_t i = 0; i < packages.size(); ++i) {
        CatalogPackage& package = packages[i];
        const std::string& relative = package.file.relative;
        // A package that fails here or just below enters none of the maps. Another package that
        // requires it is then reported as well, for a requirement that no package provides.
        if (!ReadPackage(package.file.path, package.info, true, true)) {
            problems.push_back(package.info.problem);
            continue;
        }
        if (!package.info.problem.empty()) {
            problems.push_back(relative + ": " + package.info.problem);
            continue;
        }
        package.bytes = package.info.bytes;
        package.sha256 = package.info.sha256;
        // Patches leave the loop before the test for a repeated id, since a patch shares its id
        // with its full package. emplace keeps the first patch of an id, so the message can name
        // both files.
        if (package.info.installType == INSTALL_PATCH) {
            if (!patchById.emplace(package.info.id, i).second)
                problems.push_back("id " + std::to_string(package.info.id) + " has two patch packages, " +
                                   packages[patchById[package.info.id]].file.relative + " and " + relative);
            continue;
        }
        // The first package found keeps the id. The later one is reported and skipped, so its
        // requirements do not replace those of the first.
        auto clash = byId.find(package.info.id);
        if (clash != byId.end()) {
            problems.push_back("id " + std::to_string(package.info.id) + " is used by both " +
                               packages[clash->second].file.relative + " and " + relative);
            continue;
        }
        byId[package.info.id] = i;
        requires[package.info.id] = package.info.requires;
        // Folders do not tell two downloads apart: a/Fix.upd and b/fix.upd both come out as
        // fix.upd and clash.
        MoxStr localName = FileNamePart(MoxStr(PercentEncodePath(relative)));
        localName.MakeLower();   // one file in a Windows download folder
        auto same = byLocalName.find(localName.Str());
        if (same != byLocalName.end())
            problems.push_back(same->second + " and " + relative +
                               " have one file name, which the updater downloads to the same file");
        else
            byLocalName[localName.Str()] = relative;
    }
    // Waits until all packages are read, since a package may require one found after it. Only full
    // packages in the folder count as providers; a patch of the required id does not.
    for (const auto& entry : byId) {
        const CatalogPackage& package = packages[entry.second];
        for (int32_t required : package.info.requires) {
            if (!byId.count(required))
                problems.push_back(package.file.relative + " (id " + std::to_string(entry.first) + ") requires " +
                                   std::to_string(required) + ", which no package provides");
        }
    }

    for (const auto& patch : patchById)
        if (!byId.count(patch.first))
            problems.push_back(packages[patch.second].file.relative + " is a patch of id " +
                               std::to_string(patch.first) + ", which no full package has");

    // Only order is used for output. Ids in the other two lists become problems, which keep the
    // catalog from being written.
    std::vector<int32_t> order, onCycle, blocked;
    OrderByRequirements(requires, order, onCycle, blocked);
    for (int32_t id : onCycle)
        problems.push_back(packages[byId[id]].file.relative + " (id " + std::to_string(id) +
                           ") lies on a cycle of requirements");
    for (int32_t id : blocked)
        problems.push_back(packages[byId[id]].file.relative + " (id " + std::to_string(id) +
                           ") requires updates that lie on a cycle");

    // --content-names DIR: each package is published as DIR/<its SHA-256>.upd, a name that never
    // changes meaning, so a cache in front may keep it for ever.
    const bool contentNames = args.options.count("--content-names") > 0;
    const std::string named =
            contentNames ? EnsureTrailingSeparator(MoxStr(args.options["--content-names"])).Str() : std::string();
    // The name the catalog gives a package (a patch too), copied under it with --content-names.
    auto publish = [&](const CatalogPackage& package) {
        if (!contentNames) return PercentEncodePath(package.file.relative);
        const std::string name = package.sha256 + ".upd";
        // Copying stops once a problem is known, but the name is still returned so the remaining
        // entries can be checked. Copies made before a later entry shows a problem stay in the
        // directory.
        if (problems.empty()) {
            std::error_code failed;
            std::filesystem::create_directories(named, failed);
            // One error code serves both calls. If the directory could not be made, the copy into
            // it fails too and sets the code again, so testing it once after the copy is enough.
            std::filesystem::copy_file(package.file.path, named + name,
                                       std::filesystem::copy_options::overwrite_existing, failed);
            if (failed) problems.push_back("cannot write " + named + name + ": " + failed.message());
        }
        return name;
    };
    // The packages know no translations: a catalog made anew keeps those of the one it replaces,
    // and takes the texts file's over them.
    TextsFile translated;
    // Has to happen before the file is replaced at the end. The result is not looked at, so a
    // first run, with no earlier catalog to read, goes on without translations.
    if (args.options.count("-o")) ReadTextsFile(args.options["-o"], translated);
    translated.problems.clear();   // the catalog's own lint finds them
    if (args.options.count("--texts")) {
        const std::string path = args.options["--texts"];
        TextsFile texts;
        if (!ReadTextsFile(path, texts)) return Failure("cannot read the texts file " + path);
        for (const TextsProblem& problem : texts.problems)
            problems.push_back(path + ":" + std::to_string(problem.line) + ": " + problem.text);
        for (auto& entry : texts.byId) {
            // Texts for an id without a full package are only mentioned on stderr. They do not
            // enter problems, so the catalog is still written.
            if (!byId.count(entry.first)) {
                std::fprintf(
                        stderr, "updtool: %s\n",
                        EscapeControls(path + ":" + std::to_string(entry.second.front().line) + ": no package has id " +
                                       std::to_string(entry.first) + ": its texts are not used")
                                .c_str());
                continue;
            }
            for (TranslatedText& text : entry.second) MergeText(translated.byId[entry.first], std::move(text));
        }
    }
    std::string text = "; update catalog made by updtool catalog\n";
    for (int32_t id : order) {
        const CatalogPackage& package = packages[byId[id]];
        std::vector<std::string> lines;
        std::string problem;
        // The name is needed before the entry, because the url is made from it. The call may also
        // add to problems when the copy fails.
        const std::string name = publish(package);
        if (!CatalogEntryLines(package.info, base + name, package.sha256, package.bytes, lines, problem)) {
            problems.push_back(package.file.relative + ": " + problem);
            continue;
        }
        auto kept = translated.byId.find(id);
        if (kept != translated.byId.end()) {
            const std::vector<std::string> texts = TextLines(kept->second);
            // Index 4 is the place after {, ID:, name: and desc:, so the translated texts stand
            // behind the texts they translate and before url:.
            lines.insert(lines.begin() + 4, texts.begin(), texts.end());
        }
        auto patch = patchById.find(id);
        // The patch is published only when there is one, since the right side is evaluated last.
        // Its url is built on the same base as that of the full package.
        if (patch != patchById.end() && !PatchEntryLines(package.info, packages[patch->second].file.path,
                                                         base + publish(packages[patch->second]), lines, problem)) {
            problems.push_back(problem);
            continue;
        }
        text += "\n";
        for (const std::string& line : lines) text += line + "\n";
    }
    if (!problems.empty()) {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "updtool: %s\n", EscapeControls(problem).c_str());
        return EXIT_FAILED;
    }

    // On stdout the catalog stands alone, so it can be piped; the count of entries is printed only
    // when the catalog goes to a file.
    if (!args.options.count("-o")) {
        std::fputs(text.c_str(), stdout);
        return EXIT_OK;
    }
    const std::string out = args.options["-o"];
    if (!ReplaceFileWhole(out, text, "write the catalog", false, false, out + ".new"))
        return Failure("cannot write the catalog " + out);
    // Equal to the number of entries written: an id skipped in the loop above has left a problem,
    // and then control does not get here.
    std::printf("%s: %d entries\n", out.c_str(), static_cast<int>(order.size()));
    return EXIT_OK;
}
