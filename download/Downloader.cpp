// Downloader: starts and cancels the one download and carries its worker's reports to the listener.
#include "download/Downloader.h"

Downloader::Downloader(IDownloadListener* listener) : listener(listener) {}

Downloader::~Downloader() { Cancel(); }

bool Downloader::Start(std::string url, std::string localPath) { return false; }

void Downloader::Cancel() {}

void Downloader::FinishStep(const DownloadResult& result) {
    worker = nullptr;
    listener->OnFinished(result);
}

void Downloader::ProgressStep(const DownloadProgress& progress) { listener->OnProgress(progress); }

ThreadHandle Downloader::CurrentWorker() const { return nullptr; }

void Downloader::ForgetWindow(DownloadNotifyWnd* window) {}
