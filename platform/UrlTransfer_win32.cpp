// Windows URL services: IsValidURL, the WinInet status check, URLDownloadToFileA with BindStatusCallback.
#include "platform/UrlTransfer.h"
#include "platform/EventLog.h"
#include "platform/BindStatusCallback_win32.h"

#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <cstdio>
#include <string>

namespace {

using bindstatus::IsHttpAddress;
using bindstatus::kMaxRedirects;

constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kReceiveTimeoutMs = 60000;

std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &w[0], n);
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

struct Handle {
    HINTERNET h;
    ~Handle() {
        if (h) InternetCloseHandle(h);
    }
};

// urlmon and WinInet finish an aborted transfer on threads of their own, after our worker has
// returned; unloading this library would unload them under those threads, so they stay loaded.
void PinTransferLibraries() {
    HMODULE module = nullptr;
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "urlmon.dll", &module);
    GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_PIN, "wininet.dll", &module);
}

}  // namespace

bool IsValidUrl(const std::string& url) {
    std::wstring w = Wide(url);
    return IsValidURL(nullptr, w.c_str(), 0) == S_OK;
}

int QueryUrlStatus(const std::string& url, bool (*stop)()) {
    PinTransferLibraries();
    Handle session{InternetOpenA(nullptr, INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0)};
    if (!session.h) return -1;
    DWORD connectTimeout = kConnectTimeoutMs, receiveTimeout = kReceiveTimeoutMs;
    InternetSetOptionA(session.h, INTERNET_OPTION_CONNECT_TIMEOUT, &connectTimeout, sizeof connectTimeout);
    InternetSetOptionA(session.h, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveTimeout, sizeof receiveTimeout);
    std::string current = url;
    // Redirects are followed here, so that their number and their schemes can be checked.
    for (int hop = 0; hop <= kMaxRedirects; ++hop) {
        if (stop && stop()) return -1;
        Handle file{InternetOpenUrlA(session.h, current.c_str(), nullptr, 0,
                                     INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                                         INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI,
                                     0)};
        if (!file.h) {
            // 12045 and its neighbours are certificate refusals.
            LogEvent("status request for " + current + " failed: WinInet error " + std::to_string(GetLastError()));
            return -1;
        }
        DWORD code = 0, size = sizeof code;
        if (!HttpQueryInfoA(file.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            return -1;
        LogEvent("status request for " + current + ": HTTP " + std::to_string(code));
        if (code != 301 && code != 302 && code != 303 && code != 307 && code != 308)
            return code > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(code);
        char location[4096];
        DWORD locationSize = sizeof location;
        if (!HttpQueryInfoA(file.h, HTTP_QUERY_LOCATION, location, &locationSize, nullptr)) return -1;
        char next[4096];
        DWORD nextSize = sizeof next;
        if (!InternetCombineUrlA(current.c_str(), location, next, &nextSize, ICU_NO_ENCODE)) return -1;
        current = next;
        if (!IsHttpAddress(current)) return -1;
    }
    return -1;
}

bool TransferUrlToFile(const std::string& url, const std::string& localPath, TransferProgress progress,
                       void* context) {
    PinTransferLibraries();
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BindStatusCallback callback(progress, context);
    HRESULT hr = URLDownloadToFileA(nullptr, url.c_str(), localPath.c_str(), 0, &callback);
    callback.ReleaseBinding();
    if (SUCCEEDED(com)) CoUninitialize();
    if (FAILED(hr)) {
        char code[16];
        std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
        LogEvent("transfer of " + url + " to " + localPath + " failed: HRESULT " + code);
        return false;
    }
    // Wine's URLDownloadToFileA answers S_OK when the target folder cannot be written.
    if (GetFileAttributesA(localPath.c_str()) == INVALID_FILE_ATTRIBUTES) {
        LogEvent("cannot write " + localPath + ": the transfer of " + url + " left no file (error " +
                 std::to_string(GetLastError()) + ")");
        return false;
    }
    return !callback.Aborted();
}
