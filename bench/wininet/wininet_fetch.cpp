// wininet_fetch URL FILE [KIB [flush]]: the plainest WinInet download, InternetOpenUrl and
// InternetReadFile of KIB blocks (1024, the most WinInet gives, unless given) written to FILE,
// nothing else; the floor that updater.exe is measured against. With flush, the file is put on the
// disk before it is closed, as an install must before it renames.
#include <windows.h>
#include <wininet.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc < 3 || argc > 5 || (argc == 5 && std::strcmp(argv[4], "flush") != 0)) {
        std::fprintf(stderr, "usage: wininet_fetch URL FILE [KIB [flush]]\n");
        return 2;
    }
    long kib = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : 1024;
    if (kib <= 0 || kib > 16 * 1024) return 2;
    HINTERNET session = InternetOpenA("wininet_fetch", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET request = session ? InternetOpenUrlA(session, argv[1], nullptr, 0,
                                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                : nullptr;
    HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!request || out == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wininet_fetch: cannot open (error %lu)\n", GetLastError());
        return 1;
    }
    std::vector<char> block(static_cast<size_t>(kib) * 1024);
    for (;;) {
        DWORD got = 0, put = 0;
        if (!InternetReadFile(request, block.data(), static_cast<DWORD>(block.size()), &got)) {
            std::fprintf(stderr, "wininet_fetch: read failed (error %lu)\n", GetLastError());
            return 1;
        }
        if (got == 0) break;
        if (!WriteFile(out, block.data(), got, &put, nullptr) || put != got) return 1;
    }
    if (argc == 5 && !FlushFileBuffers(out)) return 1;
    CloseHandle(out);
    InternetCloseHandle(request);
    InternetCloseHandle(session);
    return 0;
}
