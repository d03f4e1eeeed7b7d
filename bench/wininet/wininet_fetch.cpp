// wininet_fetch URL FILE: the plainest WinInet download, InternetOpenUrl and InternetReadFile of
// 64 KiB blocks written to FILE, nothing else; the floor that updater.exe is measured against.
#include <windows.h>
#include <wininet.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: wininet_fetch URL FILE\n");
        return 2;
    }
    HINTERNET session = InternetOpenA("wininet_fetch", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET request = session ? InternetOpenUrlA(session, argv[1], nullptr, 0,
                                                   INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
                                : nullptr;
    HANDLE out = CreateFileA(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (!request || out == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "wininet_fetch: cannot open (error %lu)\n", GetLastError());
        return 1;
    }
    static char block[64 * 1024];
    for (;;) {
        DWORD got = 0, put = 0;
        if (!InternetReadFile(request, block, sizeof block, &got)) {
            std::fprintf(stderr, "wininet_fetch: read failed (error %lu)\n", GetLastError());
            return 1;
        }
        if (got == 0) break;
        if (!WriteFile(out, block, got, &put, nullptr) || put != got) return 1;
    }
    CloseHandle(out);
    InternetCloseHandle(request);
    InternetCloseHandle(session);
    return 0;
}
