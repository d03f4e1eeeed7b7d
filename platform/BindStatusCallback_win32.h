// BindStatusCallback: the progress callback of URLDownloadToFileA, relaying each report and aborting on request.
#pragma once

#include "platform/UrlTransfer.h"

#include <windows.h>
#include <urlmon.h>

#include <string>

namespace bindstatus {

constexpr int kMaxRedirects = 10;

inline std::string Ansi(const wchar_t* text) {
    if (!text) return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string s(n, '\0');
    WideCharToMultiByte(CP_ACP, 0, text, -1, &s[0], n, nullptr, nullptr);
    s.resize(n - 1);
    return s;
}

inline bool IsHttpAddress(const std::string& url) {
    auto starts = [&](const char* prefix) {
        for (size_t i = 0; prefix[i]; ++i)
            if (i >= url.size() || (url[i] | 0x20) != prefix[i]) return false;
        return true;
    };
    return starts("http://") || starts("https://");
}

}  // namespace bindstatus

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
        std::string text = bindstatus::Ansi(szStatusText);
        bool goOn = true;
        // Redirects are followed a few times, and only to http or https.
        if (ulStatusCode == BINDSTATUS_REDIRECTING && (++redirects > bindstatus::kMaxRedirects || !bindstatus::IsHttpAddress(text)))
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

