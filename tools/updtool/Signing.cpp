// updtool keygen, sign and verify: minisign key pairs, signed catalogs with serial and expiry.
#include "tools/updtool/Signing.h"

#include "MoxDepot/Utilities.h"
#include "crypto/Minisign.h"
#include "crypto/SignedCatalog.h"
#include "platform/Console.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// Handles key pairs and catalog signatures on the command line: making a pair, signing a catalog
// and checking a signature. Each command goes through Parse first, then reads its inputs, and
// reports through Usage for a wrong command line (exit 2) or Failed for other trouble (exit 1).
// SignCommand puts serial and expiry into the signature's comment, and VerifyCommand prints them
// from the stamp its check fills. Output files go through WriteText, and EmbeddableText prepares a
// catalog that is to carry its own signature, so that signing again replaces the old one.
const char* const SIGNING_USAGE =
        "  updtool keygen -p PUBLIC.pub -s SECRET.key [-W] [-f]\n"
        "  updtool sign CATALOG -s SECRET.key --serial N [--expires YYYY-MM-DD] [-x SIGNATURE | --embed]\n"
        "  updtool verify CATALOG -p PUBLIC.pub [-x SIGNATURE]\n"
        "keygen asks for the secret key's password (-W: none; -f: replace existing files); sign\n"
        "writes CATALOG.minisig unless -x names another file, or with --embed appends the signature\n"
        "to the catalog as its last lines (replacing one there), which suits catalogs behind a CDN;\n"
        "verify checks the embedded signature when the catalog has one and -x is not given, else\n"
        "CATALOG.minisig; the password is read from standard input when it is no terminal.\n";

namespace {

int Usage(const std::string& message) {
    std::fprintf(stderr, "updtool: %s\nusage:\n%s", message.c_str(), SIGNING_USAGE);
    return 2;
}

int Failed(const std::string& message) {
    std::fprintf(stderr, "updtool: %s\n", message.c_str());
    return 1;
}

// Options with a value, flags without one, and positional arguments.
struct Options {
    std::map<std::string, std::string> values;
    std::set<std::string> flags;
    std::vector<std::string> positional;
};

// Arguments start at index 2, after the program and the command word. An empty argument or a lone
// - counts as positional, flags may repeat, and an option with a value may appear once.
bool Parse(int argc, char** argv, const std::set<std::string>& valued, const std::set<std::string>& flags,
           Options& options, std::string& error) {
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') {
            options.positional.push_back(arg);
        } else if (flags.count(arg)) {
            options.flags.insert(arg);
        } else if (valued.count(arg)) {
            if (i + 1 >= argc) {
                error = arg + " needs a value";
                return false;
            }
            if (options.values.count(arg)) {
                error = arg + " given twice";
                return false;
            }
            // The next argument becomes the value whatever it looks like, so in -x -f the -f is
            // the value of -x and is not seen as a flag.
            options.values[arg] = argv[++i];
        } else {
            error = "unknown option " + arg;
            return false;
        }
    }
    return true;
}

// Replaces the file whole, never through a link; a secret key is its owner's alone.
bool WriteText(const std::string& path, const std::string& text, bool secret = false) {
    return static_cast<bool>(ReplaceFileWhole(path, text, "write", secret));
}

bool Exists(const std::string& path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    return in.is_open();
}

// The catalog's bytes that an embedded signature is to cover: without the one it carries,
// ending in a line end so that the first signature line starts a line of its own.
bool EmbeddableText(const std::string& catalog, std::string& text, std::string& error) {
    if (!ReadWholeFile(catalog, text)) {
        error = "cannot read it";
        return false;
    }
    EmbeddedSignature old;
    std::istringstream in(text);
    switch (FindEmbeddedSignature(in, old, error)) {
    case EMBEDDED_REFUSED: error += "; remove those lines first"; return false;
    // The cut at signedBytes drops the old signature lines from the text, so a catalog can be
    // signed again without piling up signatures.
    case EMBEDDED_FOUND: text.resize(static_cast<size_t>(old.signedBytes)); break;
    case EMBEDDED_NONE: break;
    }
    // Looks for either UTF-16 byte order mark. The signature lines are single-byte text, which
    // would not read as lines of their own in a file of two-byte units.
    if (text.size() >= 2 && ((text[0] == '\xFF' && text[1] == '\xFE') || (text[0] == '\xFE' && text[1] == '\xFF'))) {
        error = "a UTF-16 catalog cannot carry its signature: save it as UTF-8, or sign it without --embed";
        return false;
    }
    // A catalog whose last byte is } gains one line end, and that byte is signed and written with
    // the rest because SignCommand uses this same text for both. An empty catalog stays empty.
    if (!text.empty() && text.back() != '\n') text += '\n';
    return true;
}

}   // namespace

// Asks for everything and checks it before making the pair, so a refusal up to that point leaves
// no file changed. With -W the password stays empty, which also skips the derivation notice.
int KeygenCommand(int argc, char** argv) {
    Options options;
    std::string error;
    if (!Parse(argc, argv, {"-p", "-s"}, {"-W", "-f"}, options, error)) return Usage(error);
    if (!options.positional.empty()) return Usage("unexpected argument " + options.positional[0]);
    if (!options.values.count("-p") || !options.values.count("-s")) return Usage("keygen needs -p and -s");
    const std::string publicPath = options.values["-p"], secretPath = options.values["-s"];
    if (!options.flags.count("-f")) {
        for (const std::string& path : {publicPath, secretPath}) {
            if (Exists(path)) return Failed(path + " exists already; -f replaces it");
        }
    }
    std::string password;
    if (!options.flags.count("-W")) {
        std::string again;
        if (!ReadSecretLine("Password: ", password) || !ReadSecretLine("Password (one more time): ", again))
            return Failed("no password given");
        if (password != again) return Failed("the passwords differ");
        // An empty password would reach SecretKeyFileText just as -W does, so a key without one
        // has to be asked for by that flag and not by pressing Enter twice.
        if (password.empty()) return Failed("an empty password; -W makes a key without one");
    }
    SecretKey secretKey;
    PublicKey publicKey;
    std::string secretText;
    if (!GenerateKeyPair(secretKey, publicKey)) return Failed("the crypto library does not start");
    if (!password.empty()) std::fprintf(stderr, "Deriving a key from the password...\n");
    if (!SecretKeyFileText(secretKey, password, secretText, error)) return Failed(error);
    // Closed to its owner from its first byte (POSIX; Windows keeps its ACLs).
    if (!WriteText(secretPath, secretText, true)) return Failed("cannot write " + secretPath);
    // Written after the secret key, so a failure to save the secret half does not leave a new
    // public key without its partner.
    if (!WriteText(publicPath, PublicKeyFileText(publicKey))) return Failed("cannot write " + publicPath);
    std::printf("key id %s: public key %s, secret key %s\n", KeyIdText(publicKey.keyId).c_str(), publicPath.c_str(),
                secretPath.c_str());
    return 0;
}

// Checks the options first, then unlocks the key, and writes only after the signature has been
// made, so a failure before that leaves the catalog and any signature file as they were.
int SignCommand(int argc, char** argv) {
    Options options;
    std::string error;
    if (!Parse(argc, argv, {"-s", "--serial", "--expires", "-x"}, {"--embed"}, options, error)) return Usage(error);
    if (options.positional.size() != 1) return Usage("sign needs one catalog");
    if (!options.values.count("-s") || !options.values.count("--serial")) return Usage("sign needs -s and --serial");
    const bool embed = options.flags.count("--embed") > 0;
    if (embed && options.values.count("-x")) return Usage("--embed writes into the catalog: no -x with it");
    const std::string catalog = options.positional[0];
    uint32_t serial = 0;
    if (!ParseSerial(options.values["--serial"], serial))
        return Usage("--serial needs a whole number from 0 to 4294967295");
    // The fields are joined with tabs: serial 7 without --expires gives serial:7, a tab, and
    // timestamp: with the current time as a number.
    std::string comment = "serial:" + std::to_string(serial);
    if (options.values.count("--expires")) {
        int32_t day = 0;
        if (!ParseDate(options.values["--expires"], day)) return Usage("--expires needs a date YYYY-MM-DD");
        // An expiry in the past is only warned about and still signed; the comparison is strict,
        // so today's date gives no warning.
        if (day < TodayUtc()) std::fprintf(stderr, "updtool: warning: %s lies in the past\n", DateText(day).c_str());
        comment += "\texpires:" + DateText(day);
    }
    comment += "\ttimestamp:" + std::to_string(static_cast<long long>(std::time(nullptr)));

    std::string secretText;
    const std::string secretPath = options.values["-s"];
    if (!ReadWholeFile(secretPath, secretText)) return Failed("cannot read " + secretPath);
    std::string password;
    // The && keeps the prompt from appearing for a key that needs no password; ParseSecretKey then
    // gets an empty one.
    if (SecretKeyNeedsPassword(secretText) && !ReadSecretLine("Password: ", password))
        return Failed("no password given");
    SecretKey key;
    if (!ParseSecretKey(secretText, password, key, error)) return Failed(secretPath + ": " + error);
    Signature signature;
    const char* const untrusted = "signature from updtool secret key";
    std::string out = options.values.count("-x") ? options.values["-x"] : catalog + ".minisig";
    if (embed) {
        std::string signedPart;
        if (!EmbeddableText(catalog, signedPart, error)) return Failed(catalog + ": " + error);
        if (!SignData(key, signedPart, comment, untrusted, signature, error)) return Failed(error);
        const std::string whole = signedPart + EmbeddedSignatureLines(signature);
        // What is written is what the updater takes.
        EmbeddedSignature written;
        // Parses the joined text in memory before the catalog is overwritten, so a result that
        // would not be recognised leaves the file unchanged.
        std::istringstream in(whole);
        if (FindEmbeddedSignature(in, written, error) != EMBEDDED_FOUND) return Failed(error);
        out = catalog;
        if (!WriteText(out, whole)) return Failed("cannot write " + out);
    } else {
        if (!SignFile(key, catalog, comment, untrusted, signature, error)) return Failed(error);
        if (!WriteText(out, SignatureFileText(signature))) return Failed("cannot write " + out);
    }
    // The temporary strings behind c_str() live until the whole printf call is done, so their
    // pointers are valid here; stored in a const char* variable beforehand, they would dangle.
    std::printf("%s: signed with key %s, serial %u%s%s\n", out.c_str(), KeyIdText(key.keyId).c_str(),
                static_cast<unsigned>(serial),
                options.values.count("--expires") ? (", expires " + options.values["--expires"]).c_str() : "",
                embed ? " (embedded)" : "");
    return 0;
}

int VerifyCommand(int argc, char** argv) {
    Options options;
    std::string error;
    if (!Parse(argc, argv, {"-p", "-x"}, {}, options, error)) return Usage(error);
    if (options.positional.size() != 1) return Usage("verify needs one catalog");
    if (!options.values.count("-p")) return Usage("verify needs -p");
    const std::string catalog = options.positional[0];
    const std::string signaturePath = options.values.count("-x") ? options.values["-x"] : catalog + ".minisig";
    std::string keyText, signatureText;
    PublicKey key;
    if (!ReadWholeFile(options.values["-p"], keyText)) return Failed("cannot read " + options.values["-p"]);
    if (!ParsePublicKey(keyText, key, error)) return Failed(options.values["-p"] + ": " + error);
    if (!Exists(catalog)) return Failed("cannot read " + catalog);
    // As the updater: the signature the catalog carries, unless another file is named.
    EmbeddedSignature embedded;
    // Stays EMBEDDED_NONE when -x is given, so the named file decides even if the catalog carries
    // a signature.
    EmbeddedSearch search = EMBEDDED_NONE;
    if (!options.values.count("-x")) {
        search = FindEmbeddedSignature(catalog, embedded, error);
        // Signature lines that are present but refused end the check; there is no falling back to
        // CATALOG.minisig.
        if (search == EMBEDDED_REFUSED) return Failed(catalog + ": " + error);
    }
    CatalogStamp stamp;
    CatalogCheck check;
    if (search == EMBEDDED_FOUND) {
        check = CheckEmbeddedCatalog(key, embedded, 0, TodayUtc(), stamp, error);
    } else {
        if (!ReadWholeFile(signaturePath, signatureText)) return Failed("cannot read " + signaturePath);
        check = CheckSignedCatalog(key, catalog, signatureText, 0, TodayUtc(), stamp, error);
    }
    // Every result but CATALOG_SIGNED fails, including any kind added to CatalogCheck later.
    if (check != CATALOG_SIGNED) return Failed(catalog + ": " + error);
    std::printf("%s: signed with key %s, serial %u%s%s\n", catalog.c_str(), KeyIdText(key.keyId).c_str(),
                static_cast<unsigned>(stamp.serial),
                stamp.hasExpiry ? (", expires " + DateText(stamp.expiryDay)).c_str() : "",
                search == EMBEDDED_FOUND ? " (embedded)" : "");
    return 0;
}
