// Downloads kept between runs: cut packages' partial files (record, claim, tidy) and the validators of kept copies.
#pragma once

#include "platform/UrlTransfer.h"

#include <cstdint>
#include <functional>
#include <string>

// What a partial file holds the first bytes of: the address, the server's validator for the
// file they came from, and the whole file's length (-1 when the server did not say).
struct PartialRecord {
    std::string url;
    std::string validator;
    int64_t total = -1;
};

// The name a cut download of localPath waits under for its resume ("<localPath>.resume"): the
// folder scan never takes it for a package, and no package name ends that way.
std::string KeptPartialName(const std::string& localPath);
// The record beside a partial file ("<bytes>.info").
std::string PartialRecordName(const std::string& bytesPath);

// Written to a temporary name and renamed, so a reader never sees half a record.
bool WritePartialRecord(const std::string& bytesPath, const PartialRecord& record);
// A record is read never through a link and only while small; false when it is missing or
// unusable (no validator, a line break in a field, a wrong first line).
bool ReadPartialRecord(const std::string& bytesPath, PartialRecord& record);
// Removes a partial file and its record.
void RemovePartial(const std::string& bytesPath);

// Takes the kept partial of localPath for a new transfer of url into arriving (the partial and
// its record are renamed there, so two updaters never take one). resume then names its bytes
// and validator. False, and nothing left, when there is none, it is of another address, or it
// cannot be resumed within maxBytes.
bool ClaimPartial(const std::string& url, const std::string& localPath, const std::string& arriving, uint64_t maxBytes,
                  TransferRequest& resume);
// What a cut transfer left at arriving waits under KeptPartialName(localPath) when its record
// names a validator; otherwise it is removed.
void KeepPartial(const std::string& arriving, const std::string& localPath);

// Tidies the download folder at a refresh: kept partials of addresses that listed does not
// know, or last written more than 30 days ago, go; a transfer's own partial left by a killed
// updater (unwritten for 10 minutes) is kept for its resume when its record allows, else it goes.
void TidyPartials(const std::string& folder, const std::function<bool(const std::string& url)>& listed);

// The validators of a copy that a download keeps and asks about again (a catalog, its
// signature), beside it as "<copy>.cache", owner-only: the address without its user
// information, the copy's SHA-256, the ETag and Last-Modified. The next request asks
// If-None-Match and If-Modified-Since, and a 304 leaves the copy as it is.
struct CopyValidators {
    std::string url;
    std::string etag;
    std::string lastModified;
};
// Written after the copy is in place: its SHA-256 is taken from the file.
bool WriteCopyValidators(const std::string& copyPath, const CopyValidators& validators);
// False when there is no usable record (read as a partial's record is: no link, small, safe
// for a header), it is of another address than url, the copy is not a plain file, or the
// copy's SHA-256 is not the one the record was written with (logged).
bool ReadCopyValidators(const std::string& copyPath, const std::string& url, CopyValidators& validators);
void RemoveCopyValidators(const std::string& copyPath);

constexpr int64_t kPartialMaxAgeSeconds = 30LL * 24 * 60 * 60;
constexpr int64_t kPartialIdleSeconds = 10 * 60;
