// updtool's signing commands: keygen, sign and verify, over minisign's file formats.
#pragma once

// Each takes the whole command line (argv[1] is the command) and answers the exit code:
// 0 done, 1 failed, 2 usage error.
int KeygenCommand(int argc, char** argv);
int SignCommand(int argc, char** argv);
int VerifyCommand(int argc, char** argv);

extern const char* const SIGNING_USAGE;
