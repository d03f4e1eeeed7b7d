#!/usr/bin/env python3
"""Runs the updater against the hostile server, one case of the table at a time, and checks each outcome.

usage: run_cases.py WORK UPDATER UPDTOOL [RUNNER PATH_PREFIX]
RUNNER (e.g. the Wine wrapper) starts UPDATER and UPDTOOL; PATH_PREFIX ("Z:") turns our paths into
theirs. Each case checks the exit code, a message, that no update was recorded, that the download
folder holds nothing of the failed transfer, and under Wine that the URL cache holds nothing of ours.
"""
import glob
import os
import shutil
import struct
import subprocess
import sys
import time
import zipfile

import hostile_server

CASE_LIMIT = 90   # seconds; a case still running then has hung
CASE_DEADLINE = 20   # what a case may take with a stall window of 3 s

work, updater, updtool = sys.argv[1:4]
runner = sys.argv[4] if len(sys.argv) > 4 else ""
prefix = sys.argv[5] if len(sys.argv) > 5 else ""
wine = bool(runner)


def command(program, *args):
    return ([runner] if runner else []) + [program] + list(args)


def theirs(path):
    return prefix + path


shutil.rmtree(work, ignore_errors=True)
root = os.path.join(work, "root")
os.makedirs(root)
payload = os.path.join(root, "hostile-readme.txt")
with open(payload, "w") as f:
    f.write("moved by a hostile test\n")


def pack(name, update_id, source=payload):
    out = os.path.join(root, name)
    subprocess.run(command(updtool, "pack", "-o", theirs(out), "--file", theirs(source), "--name", "Readme",
                           "--id", str(update_id), "--desc", "a readme", "--dest", "<INSTALLDIR>/data",
                           "--type", "move"), check=True, stdout=subprocess.DEVNULL, timeout=120)
    return os.path.getsize(out)


size = pack("good.upd", 1)
pack("other.upd", 9)
# Bodies long enough to come in many blocks: 96 KiB takes the trickle about 4 s, longer than the
# stall window; 8 MiB lets a read ask for big blocks before the gush falls silent.
for folder, length in (("trickle", 96 * 1024), ("gush", 8 << 20)):
    os.makedirs(os.path.join(work, folder))
    with open(os.path.join(work, folder, "hostile-readme.txt"), "wb") as f:
        f.write(os.urandom(length))
    pack(folder + ".upd", 1, os.path.join(work, folder, "hostile-readme.txt"))


def bomb(path, room):
    """A zip whose entries declare more bytes than the disk holds, each holding one."""
    huge = 0xFFFFFFF0
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as z:
        for i in range(room // huge + 2):
            z.writestr("zeros%d.bin" % i, b"0")
    data = bytearray(open(path, "rb").read())
    at = data.find(b"PK\x01\x02")
    while at >= 0:
        struct.pack_into("<I", data, at + 24, huge)   # the uncompressed size in the central directory
        at = data.find(b"PK\x01\x02", at + 4)
    open(path, "wb").write(data)


bomb(os.path.join(root, "bomb.zip"), shutil.disk_usage(work).free)
# updtool refuses to pack an archive the install would refuse: packed as a move, then made an
# unzip by its install type's chunk (tag word, length 4, value), as a hostile publisher could.
subprocess.run(command(updtool, "pack", "-o", theirs(os.path.join(root, "bomb.upd")), "--file",
                       theirs(os.path.join(root, "bomb.zip")), "--name", "Bomb", "--id", "1", "--desc", "a zip bomb",
                       "--dest", "<INSTALLDIR>/maps", "--type", "move"), check=True, stdout=subprocess.DEVNULL,
               timeout=120)
packed = bytearray(open(os.path.join(root, "bomb.upd"), "rb").read())
move_type = struct.pack("<III", 0x2000138E, 4, 1)
assert packed.count(move_type) == 1
packed[packed.find(move_type) + 8] = 3
open(os.path.join(root, "bomb.upd"), "wb").write(packed)
with open(os.path.join(root, "long-catalog.txt"), "w") as f:
    f.write("".join("{\nID: %d\nname: \"Filler %d\"\nurl: http://127.0.0.1/none%d.upd\ndeps: 12\n}\n" % (i, i, i)
                    for i in range(100, 140)))

server = hostile_server.start(root)
base = "http://127.0.0.1:%d/" % server.server_address[1]


def entry(url, extra=""):
    return "{\nID: 1\nname: \"Readme\"\nurl: %s\n%s}\n" % (url, extra)


NOT_FETCHED = "the update catalog could not be fetched"
BROKEN = "did not survive the download"
FAILED = "User canceled download."
# name, catalog address (None: a good catalog with the entry below), catalog entry, exit code, message
cases = [
    ("endless catalog", base + "endless/long-catalog.txt", None, 1, NOT_FETCHED),
    ("cut catalog", base + "cut/long-catalog.txt", None, 1, NOT_FETCHED),
    ("catalog longer than announced", base + "long/long-catalog.txt", None, 1, NOT_FETCHED),
    ("endless package past bytes", None, entry(base + "endless/good.upd", "bytes: %d\n" % size), 1, FAILED),
    ("package longer than announced", None, entry(base + "long/good.upd"), 1, FAILED),
    # What was announced arrives and fails its check, or (WinInet at times) more and is stopped.
    ("package shorter than announced", None, entry(base + "short/good.upd"), 1, (BROKEN, FAILED)),
    ("cut package", None, entry(base + "cut/good.upd"), 1, FAILED),
    ("drip", None, entry(base + "drip/good.upd"), 1, FAILED),
    ("silent after ten bytes", None, entry(base + "silent/good.upd"), 1, FAILED),
    ("gush of small writes, then silent", None, entry(base + "gush/gush.upd"), 1, FAILED),
    ("endless past bytes inside a block", None, entry(base + "endless/gush.upd", "bytes: %d\n" % (3 << 19)), 1,
     FAILED),
    ("trickle past the stall window", None, entry(base + "trickle/trickle.upd"), 0,
     "Successfully installed update"),
    ("redirect loop", None, entry(base + "loop/good.upd"), 1, "Internal WinInet error."),
    ("redirect to file", None, entry(base + "tofile/good.upd"), 1, "Internal WinInet error."),
    ("html for a package", None, entry(base + "html/good.upd"), 1, BROKEN),
    ("package of another id", None, entry(base + "plain/other.upd"), 1, BROKEN),
    ("device from a network catalog", None, entry("file:///dev/zero"), 1, "Unsupported address: file:///dev/zero"),
    ("zip bomb", None, entry(base + "plain/bomb.upd"), 1, "could not be unzipped properly"),
    ("query and fragment, no HEAD", None, entry(base + "nohead/good.upd?v=2#top"), 0, "Successfully installed update"),
]
if not wine:
    # A local catalog may name local files, but only plain ones.
    cases.append(("device from a local catalog", "local", entry("file:///dev/zero"), 1, "Couldn't find file on disk"))


def cache_files():
    users = os.path.join(os.environ.get("WINEPREFIX", ""), "drive_c", "users")
    return {p for p in glob.glob(os.path.join(users, "**", "*"), recursive=True)
            if ("INetCache" in p or "Temporary Internet Files" in p) and os.path.isfile(p)}


failures = []
cache_before = cache_files() if wine else set()
for number, (name, catalog_url, catalog_entry, want_code, want_text) in enumerate(cases):
    case = os.path.join(work, "case%d" % number)
    download, install, store = (os.path.join(case, d) for d in ("download", "install", "store"))
    os.makedirs(install)
    catalog_name = "catalog%d.txt" % number
    if catalog_entry is not None:
        with open(os.path.join(root, catalog_name), "w") as f:
            f.write(catalog_entry)
    if catalog_url is None:
        catalog_url = base + "plain/" + catalog_name
    elif catalog_url == "local":
        catalog_url = "file://" + theirs(os.path.join(root, catalog_name))
    with open(os.path.join(root, "plain-catalog%d.txt" % number), "w") as f:
        f.write(entry(base + "plain/good.upd"))
    settings = ["--program", "Game", "--download", theirs(download), "--install", theirs(install),
                "--registry-key", "Software/MoxHostileTests/%d-%d" % (os.getpid(), number),
                "--store-root", store, "--no", "--stall-seconds", "3"]

    def run(*args):
        started = time.monotonic()
        try:
            done = subprocess.run(command(updater, *settings, *args), capture_output=True, text=True,
                                  errors="replace", timeout=CASE_LIMIT)
        except subprocess.TimeoutExpired:
            return None, "", time.monotonic() - started
        return done.returncode, done.stdout + done.stderr, time.monotonic() - started

    code, output, seconds = run("--catalog", catalog_url, "install", "1")
    problems = []
    if code is None:
        problems.append("still running after %d s" % CASE_LIMIT)
    elif seconds > CASE_DEADLINE:
        problems.append("took %.0f s, more than %d" % (seconds, CASE_DEADLINE))
    elif code != want_code:
        problems.append("exit code %s, not %d" % (code, want_code))
    wanted = want_text if isinstance(want_text, tuple) else (want_text,)
    if not any(text in output for text in wanted):
        problems.append("none of %r in the output" % (wanted,))
    left = sorted(os.listdir(download)) if os.path.isdir(download) else []
    if want_code == 0:
        if not os.path.isfile(os.path.join(install, "data", "hostile-readme.txt")):
            problems.append("the update was not installed")
        if any("?" in n or "#" in n for n in left):
            problems.append("download folder holds %s" % left)
    else:
        # A package that arrived whole stays for another try, the list with its validators;
        # nothing else may.
        kept = {catalog_name, catalog_name + ".cache"}
        if name == "zip bomb":
            kept |= {"bomb.upd", "bomb.zip"}
        if [n for n in left if n not in kept]:
            problems.append("download folder holds %s" % left)
        written = [os.path.join(d, f) for d, _, files in os.walk(install) for f in files]
        if written:
            problems.append("install folder holds %s" % written)
        # What the store says, through a catalog that works.
        _, listing, _ = run("--catalog", base + "plain/plain-catalog%d.txt" % number, "list")
        if "Installed!" in listing or "\n9\t" in "\n" + listing:
            problems.append("an update was recorded:\n" + listing)
    print("%-34s %5.1f s  %s" % (name, seconds, "ok" if not problems else "FAILED"), flush=True)
    if problems:
        failures.append(name)
        for p in problems:
            print("    " + p)
        print("    output:\n      " + output.replace("\n", "\n      "))

if wine:
    ours = [p for p in cache_files() - cache_before if "good" in p or "catalog" in p or "other" in p]
    print("URL cache entries of ours: %d" % len(ours))
    if ours:
        failures.append("URL cache")
server.shutdown()
server.server_close()
if failures:
    print("FAILED: " + ", ".join(failures))
    sys.exit(1)
print("all %d cases passed" % len(cases))
