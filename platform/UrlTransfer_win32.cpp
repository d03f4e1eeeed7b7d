// Windows URL services: IsValidURL, the WinInet status check, URLDownloadToFileA with BindStatusCallback.
#include "platform/UrlTransfer.h"

#include <windows.h>
#include <urlmon.h>
#include <wininet.h>

#include <string>

namespace {

constexpr int kMaxRedirects = 10;
constexpr DWORD kConnectTimeoutMs = 15000;
constexpr DWORD kReceiveTimeoutMs = 60000;

std::wstring Wide(const std::string& text) {
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
    std::wstring w(n > 0 ? n : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, &w[0], n);
    w.resize(n > 0 ? n - 1 : 0);
    return w;
}

std::string Ansi(const wchar_t* text) {
    if (!text) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    s.resize(n - 1);
    return s;
}

bool IsHttpAddress(const std::string& url) {
    auto starts = [&](const char* prefix) {
        for (size_t i = 0; prefix[i]; ++i)
            if (i >= url.size() || (url[i] | 0x20) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

// The transfer's callback object; lives on the caller's stack for the whole transfer.
class BindStatusCallback : public IBindStatusCallback {
public:
    BindStatusCallback(TransferProgress progress, void* context) : progress(progress), context(context) {}

    STDMETHODIMP QueryInterface(REFIID riid, void** out) override {
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IBindStatusCallback)) {
            *out = static_cast<IBindStatusCallback*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(++referenceCount); }
    // The object is never freed through its count: it belongs to the caller's stack.
    STDMETHODIMP_(ULONG) Release() override { return static_cast<ULONG>(--referenceCount); }

    STDMETHODIMP OnStartBinding(DWORD, IBinding* b) override {
        // Kept so that a cancel can also abort the binding itself.
        if (b) {
            b->AddRef();
            binding = b;
        }
        return S_OK;
    }
    STDMETHODIMP GetPriority(LONG*) override { return E_NOTIMPL; }
    STDMETHODIMP OnLowResource(DWORD) override { return S_OK; }
    STDMETHODIMP OnProgress(ULONG ulProgress, ULONG ulProgressMax, ULONG ulStatusCode, LPCWSTR szStatusText) override {
        uint32_t status = ulStatusCode < 1 || ulStatusCode > 24 ? uint32_t{TRANSFER_OTHER} : uint32_t{ulStatusCode};
        std::string text = Ansi(szStatusText);
        bool goOn = true;
        // Redirects are followed a few times, and only to http or https.
        if (ulStatusCode == BINDSTATUS_REDIRECTING && (++redirects > kMaxRedirects || !IsHttpAddress(text)))
            goOn = false;
        if (goOn) goOn = progress(context, ulProgress, ulProgressMax, status, text);
        if (goOn) return S_OK;
        aborted = true;
        if (binding) binding->Abort();
        return E_ABORT;
    }
    STDMETHODIMP OnStopBinding(HRESULT, LPCWSTR) override {
        ReleaseBinding();
        return S_OK;
    }
    STDMETHODIMP GetBindInfo(DWORD*, BINDINFO*) override { return S_OK; }
    STDMETHODIMP OnDataAvailable(DWORD, DWORD, FORMATETC*, STGMEDIUM*) override { return S_OK; }
    STDMETHODIMP OnObjectAvailable(REFIID, IUnknown*) override { return S_OK; }

    void ReleaseBinding() {
        if (binding) binding->Release();
        binding = nullptr;
    }
    bool Aborted() const { return aborted; }

private:
    TransferProgress progress;
    void* context;
    LONG referenceCount = 1;
    IBinding* binding = nullptr;
    int redirects = 0;
    bool aborted = false;
};

struct Handle {
    HINTERNET h;
    ~Handle() {
        if (h) InternetCloseHandle(h);
    }
};

}  // namespace

bool IsValidUrl(const std::string& url) {
    std::wstring w = Wide(url);
    return IsValidURL(nullptr, w.c_str(), 0) == S_OK;
}

int QueryUrlStatus(const std::string& url, bool (*stop)()) {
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
        if (!file.h) return -1;
        DWORD code = 0, size = sizeof code;
        if (!HttpQueryInfoA(file.h, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr))
            return -1;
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
    HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    BindStatusCallback callback(progress, context);
    HRESULT hr = URLDownloadToFileA(nullptr, url.c_str(), localPath.c_str(), 0, &callback);
    callback.ReleaseBinding();
    if (SUCCEEDED(com)) CoUninitialize();
    return SUCCEEDED(hr) && !callback.Aborted();
}
