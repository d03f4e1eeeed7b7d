// Shared test fixtures: a scratch folder per test, the tests' HTTP server, recorded message boxes.
#pragma once

#include "platform/MessageBox.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

// A setting CTest passes in the environment, else the value the build compiled in (mox_add_test's
// ENV becomes MOX_DEFAULT_<NAME>), so that a test program runs by itself.
std::string TestSetting(const char* name, const char* fallback);
#define MOX_TEST_SETTING(NAME) TestSetting(#NAME, MOX_DEFAULT_##NAME)

// This program's scratch area, made fresh below MOX_TEST_TMP (else the system's temporary folder)
// and removed when the program ends; the program fails when a test left anything in it, or in
// the folder it runs from. A death test's child started anew (Windows) shares its parent's.
// Ends with a slash, in the form the program under test uses.
const std::string& RunScratch();
// A folder below it for what tests leave until the program ends (screenshots); ends with a slash.
std::string RunKeptFolder(const std::string& name);

// A fresh folder below the run's scratch area; removed at the end of the test.
// Path() ends with a slash and is in the form the program under test uses (Z:/... under Wine).
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string& Path() const { return path; }
    std::string File(const std::string& name) const { return path + name; }
private:
    std::string path;
};

class TempDirTest : public ::testing::Test {
protected:
    TempDir dir;
};

// Removes a folder and what is in it, waiting up to 5 s while a program that a test started still
// holds a file or its working folder there (Windows).
void RemoveTree(const std::string& path);
// One pass of it, without waiting: what cannot be removed now stays.
void RemoveTreeOnce(const std::string& path);

std::string ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Every file and folder below root by its path from there (with "/"): a file's bytes, or
// "<folder>"; two snapshots compare a tree byte for byte.
std::map<std::string, std::string> FolderSnapshot(const std::string& root);
// What Windows' own reg tool prints for the arguments ("query \"HKLM\\...\" /reg:32"), its
// errors included; empty where there is none to run (natively, or when it cannot start).
std::string RegTool(const std::string& arguments);
// Repeatable bytes that look random, different for each seed.
std::string PatternBytes(size_t size, unsigned seed);

// The nginx that CTest's http fixture started: DIR/port and DIR/root. Without CTest's
// MOX_TEST_HTTP_DIR a Linux program starts its own below RunScratch(); a Windows one has none.
bool HttpAvailable();
int HttpPort();
int HttpsPort();   // a self-signed certificate; 0 when it has none
std::string HttpRoot();   // ends with a slash
std::string HttpUrl(const std::string& path);   // http://127.0.0.1:PORT/ + path

// Records every message box and answers from a script (default: OK, or No for questions).
class RecordingMessageBoxes : public IMessageBoxHandler {
public:
    RecordingMessageBoxes();
    ~RecordingMessageBoxes();
    MessageBoxAnswer OnMessageBox(const std::string& text, const std::string& caption, MessageBoxButtons buttons,
                                  MessageBoxIcon icon) override;
    struct Box {
        std::string text;
        std::string caption;
        MessageBoxButtons buttons;
        MessageBoxIcon icon;
    };
    std::vector<Box> boxes;
    std::vector<MessageBoxAnswer> answers;   // taken from the front, one per question box
private:
    IMessageBoxHandler* previous;
};
