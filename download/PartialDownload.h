// Downloads kept between runs: cut packages' partial files (record, claim, tidy) and the validators of kept copies.
#pragma once

#include "platform/FileClaim.h"
#include "platform/SysResult.h"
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

// Where the partial of a download to localPath lives ("<localPath>.resume"): its bytes arrive
// there from the first one, and a cut, cancelled or killed run leaves them there for the next
// one to resume. The folder scan never takes it for a package, and no package name ends that way.
std::string KeptPartialName(const std::string& localPath);
// The record beside a partial file ("<bytes>.info").
std::string PartialRecordName(const std::string& bytesPath);
// The address as a record keeps it, and as records and addresses are matched: without its user
// information, so that no password is ever written there.
std::string PartialAddress(const std::string& url);

// Written to a temporary name and renamed, so a reader never sees half a record. The address is
// kept as PartialAddress gives it.
bool WritePartialRecord(const std::string& bytesPath, const PartialRecord& record);
// A record is read never through a link and only while small; false when it is missing or
// unusable (no validator, a line break in a field, a wrong first line).
bool ReadPartialRecord(const std::string& bytesPath, PartialRecord& record);
// Removes a partial file and its record.
void RemovePartial(const std::string& bytesPath);

// A download's hold on the partial of its local path, from before its first byte until it
// ends. No other download, in this process or another, holds it meanwhile (platform/FileClaim.h).
class PartialClaim {
public:
    // Claims KeptPartialName(localPath) for a transfer of url, waiting up to waitMs while another
    // download holds it (stop ends the wait early). resume then says how to go on: from what the
    // partial kept, or from byte 0 (a partial of another address, past maxBytes, without a usable
    // record, or new, is emptied). False when it could not be had: the caller fetches elsewhere.
    bool Claim(const std::string& url, const std::string& localPath, uint64_t maxBytes, TransferRequest& resume,
               bool (*stop)(), int waitMs);
    const std::string& Path() const { return path; }
    // The server's answer, before its first byte: a record that a later run resumes with, or
    // none when nothing can resume it (no validator).
    void Answered(const TransferAnswer& told);
    // Empties the partial for a transfer from byte 0; resume asks for it whole then.
    bool Restart(TransferRequest& resume);
    // The partial is whole: its record goes, and rename gives it localPath's name while the claim
    // still holds (a partial that cannot be placed goes). The claim ends.
    SysResult Place(const std::string& localPath, SysResult (*rename)(const std::string& from, const std::string& to));
    // The run ends without the whole file: the bytes stay with their record for a resume, or go
    // when they cannot be resumed. The claim ends.
    void Leave();

private:
    FileClaim claim;
    std::string url, path;
};

// Tidies the download folder at a refresh: kept partials of addresses that listed does not
// know, or last written more than 30 days ago, go, unless a download holds them; a transfer's
// own partial ("NAME.part-XXXXXXXX", written by a download that could not have the kept one, or
// by an older version) left unwritten for 10 minutes is kept for its resume when its record
// allows, else it goes. listed is asked only when there is a partial to judge.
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
// With a key (the store's, see DownloadOptions::sealKey) the record is sealed with it, and a
// record read under a key counts only when its seal opens: whoever may write the download folder
// cannot make one that names another copy's digest.
bool WriteCopyValidators(const std::string& copyPath, const CopyValidators& validators,
                         const std::string& key = std::string());
// False when there is no usable record (read as a partial's record is: no link, small, safe
// for a header), it is of another address than url, the copy is not a plain file, or the
// copy's SHA-256 is not the one the record was written with (logged).
bool ReadCopyValidators(const std::string& copyPath, const std::string& url, CopyValidators& validators,
                        const std::string& key = std::string());
void RemoveCopyValidators(const std::string& copyPath);

constexpr int64_t kPartialMaxAgeSeconds = 30LL * 24 * 60 * 60;
constexpr int64_t kPartialIdleSeconds = 10 * 60;
