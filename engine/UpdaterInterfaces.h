// The view interface between the engine and its front end; the download types come from below.
#pragma once

#include "download/DownloadListener.h"

#include <string>

class TUDRecord;

class IUpdaterView {
public:
    virtual void ReportFailed(const std::string& text) {}
    virtual void ReportBusy(const std::string& text, TUDRecord* record, bool cancellable) {}
    virtual void ReportProgress(const std::string& text, TUDRecord* record, float fraction) {}
    virtual void ReportFinished(const std::string& text) {}
protected:
    ~IUpdaterView() = default;
};
