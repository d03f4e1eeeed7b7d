// TUDRecord: construction and the status changes shared by the catalog, store and installer.
#include "model/TUDRecord.h"

const char* const INSTALLDIR_PLACEHOLDER = "<INSTALLDIR>";

TUDRecord::TUDRecord(int status) : status(status), destination(INSTALLDIR_PLACEHOLDER) {}

TUDRecord::~TUDRecord() = default;

void TUDRecord::SetFailed(const std::string& reason) {
    status = STATUS_FAILED;
    description = reason;
}

void TUDRecord::MarkInstalled(const std::string& installedName, int installedId) {
    status = STATUS_INSTALLED;
    name = installedName;
    id = installedId;
    description = "This update was successfully installed.";
}

void TUDRecord::SetInstalled(bool installed) {
    if (installed) status = STATUS_INSTALLED;
}
