// SHA-256 over OpenSSL's libcrypto (EVP), which picks the processor's SHA or vector code itself.
#include "platform/Digest.h"

#include "platform/EventLog.h"
#include "platform/LateLibrary.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <string>

namespace {

// libcrypto is loaded by the first hash, as libcurl is by the first request (whose TLS brings
// the same library): a run that hashes and fetches nothing starts without it (about 1 ms).
struct CryptoCalls {
    decltype(&EVP_MD_CTX_new) newContext = nullptr;
    decltype(&EVP_MD_CTX_free) freeContext = nullptr;
    decltype(&EVP_sha256) sha256 = nullptr;
    decltype(&EVP_DigestInit_ex) init = nullptr;
    decltype(&EVP_DigestUpdate) update = nullptr;
    decltype(&EVP_DigestFinal_ex) finish = nullptr;
    decltype(&ERR_get_error) errorCode = nullptr;
    decltype(&ERR_error_string_n) errorText = nullptr;
};

CryptoCalls LoadCrypto() {
    CryptoCalls calls;
    void* library = OpenFirstLibrary({"libcrypto.so.3", "libcrypto.so"});
    bool found = library && FindCall(library, "EVP_MD_CTX_new", calls.newContext) &&
                 FindCall(library, "EVP_MD_CTX_free", calls.freeContext) &&
                 FindCall(library, "EVP_sha256", calls.sha256) && FindCall(library, "EVP_DigestInit_ex", calls.init) &&
                 FindCall(library, "EVP_DigestUpdate", calls.update) &&
                 FindCall(library, "EVP_DigestFinal_ex", calls.finish) &&
                 FindCall(library, "ERR_get_error", calls.errorCode) &&
                 FindCall(library, "ERR_error_string_n", calls.errorText);
    if (!found) {
        LogEvent("cannot load libcrypto: " + LibraryFailure("a call is missing"));
        // All or nothing: a partly filled table is emptied, so a null newContext is enough to tell
        // that loading failed.
        calls = CryptoCalls();   // every hash then fails
    }
    return calls;   // a loaded library stays loaded
}

// The static local loads the library once, even when threads race to the first hash; a failed load
// is kept too and not tried again.
const CryptoCalls& Crypto() {
    static const CryptoCalls calls = LoadCrypto();
    return calls;
}

EVP_MD_CTX* Context(void* state) { return static_cast<EVP_MD_CTX*>(state); }

void LogCryptoFailure(const char* call) {
    char text[256] = "no reason given";
    // Takes the oldest error from OpenSSL's queue; a code of 0 means none is queued, and the
    // preset text stays.
    unsigned long code = Crypto().errorCode();
    if (code != 0) Crypto().errorText(code, text, sizeof text);
    LogEvent(std::string("SHA-256: ") + call + " failed: " + text);
}

bool Start(EVP_MD_CTX* context) {
    if (Crypto().init(context, Crypto().sha256(), nullptr) == 1) return true;
    LogCryptoFailure("EVP_DigestInit_ex");
    return false;
}

}   // namespace

SystemSha256::SystemSha256() {
    const CryptoCalls& crypto = Crypto();
    // state stays null here and on the failures below, which makes Add do nothing and Finish
    // return false.
    if (!crypto.newContext) return;
    EVP_MD_CTX* context = crypto.newContext();
    if (!context) {
        LogCryptoFailure("EVP_MD_CTX_new");
        return;
    }
    if (!Start(context)) {
        crypto.freeContext(context);
        return;
    }
    state = context;
}

SystemSha256::~SystemSha256() {
    if (state) Crypto().freeContext(Context(state));
}

void SystemSha256::Add(const void* data, size_t size) {
    // After one failed update the rest of the data is skipped, so the failure is logged once and
    // Finish reports it.
    if (!state || failed || size == 0) return;
    if (Crypto().update(Context(state), data, size) != 1) {
        LogCryptoFailure("EVP_DigestUpdate");
        failed = true;
    }
}

bool SystemSha256::Finish(unsigned char (&digest)[kDigestBytes]) {
    if (!state) return false;
    unsigned int length = 0;
    // After a failed Add the library's finish is not called and digest is left unwritten.
    bool good = !failed && Crypto().finish(Context(state), digest, &length) == 1 && length == kDigestBytes;
    // A failed Add has already logged its own reason.
    if (!good && !failed) LogCryptoFailure("EVP_DigestFinal_ex");
    failed = false;
    // Readies the same context for the next digest. If that fails, the context is freed and state
    // becomes null, so later digests fail, while the result just computed is still returned.
    if (!Start(Context(state))) {
        Crypto().freeContext(Context(state));
        state = nullptr;
    }
    return good;
}
