// The POSIX address check that stands in for the platform's URL check.
#include "platform/UrlTransfer.h"

#include <gtest/gtest.h>

namespace {

// Runs a table of addresses through IsValidUrl and compares each answer with the expected one. The
// accepted rows cover an upper-case scheme, a user part, a bracketed IPv6 host and file addresses;
// the refused ones lack a scheme, host or path, or have a bad port, a space or a line break.
TEST(UrlSyntax, AcceptsAddressesAndRefusesOtherText) {
    struct Case {
        const char* url;
        bool valid;
    } cases[] = {
            {"http://127.0.0.1:8080/catalog.txt", true},
            {"https://updates.example.com", true},
            {"HTTP://host/x", true},
            {"http://user@host:1/x?y#z", true},
            {"http://[::1]:80/x", true},
            {"file:///home/player/updates/catalog.txt", true},
            {"file://Z:/games/catalog.txt", true},
            {"ftp://host/x", true},   // well-formed; the worker decides what it fetches
            {"", false},
            {"catalog.txt", false},
            {"/home/player/catalog.txt", false},
            {"http:/host/x", false},
            {"http://", false},
            {"http:///x", false},
            {"http://:80/x", false},
            {"http://host:/x", false},
            {"http://host:99999/x", false},
            {"http://host:8o/x", false},
            {"http://ho st/x", false},
            {"http://host/x\ny", false},
            {"http://[::1/x", false},
            {"file://", false},
            {"1http://host/", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        // EXPECT_EQ carries on after a mismatch, so one run reports every wrong row, each with its
        // address from the trace.
        EXPECT_EQ(IsValidUrl(c.url), c.valid);
    }
}

}   // namespace
