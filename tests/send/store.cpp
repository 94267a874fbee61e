/*
 * Lays out a small store in a temporary directory, runs the send job against it and collects the
 * outcome. The constructor leaves an index without records, so a test writes its messages and its
 * own index before a run, then reads back the record folders and the spool.
 */
#include "send/store.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

namespace sendfix {

SendStore::SendStore(const std::string& cfg) {
    std::filesystem::create_directory(dir_ / "ccmail");
    std::filesystem::create_directory(dir_ / "spool");
    testutil::write_text(dir_ / "brantok.cfg",
                         "spooldir=./spool/\nccPath=./ccmail/\nfrom=me@example.org\ntimezone=-0500\n" + cfg);
    testutil::write_file(cc("inbox.fld"), testutil::hex("00 00"));
    index({});
}

void SendStore::message(uint32_t number, const OutboxMessage& m) const {
    char name[16];
    std::snprintf(name, sizeof name, "%8.8X.MSG", static_cast<unsigned>(number));
    testutil::write_file(cc(name), m.bytes());
}

void SendStore::index(const std::vector<Bytes>& records, uint32_t last) const {
    testutil::write_file(cc("inbox.ccm"), message_index(last, records));
}

// Record i starts 4 + 26 * i bytes into the index, so record 2 is at 56; its first two bytes are a
// signed number, low byte first. An index too short for them gives -1, as do stored bytes FF FF.
int SendStore::folder(size_t i) const {
    Bytes b = index_bytes();
    size_t at = 4 + 26 * i;
    if (b.size() < at + 2) return -1;
    return static_cast<int16_t>(b[at] | (b[at + 1] << 8));
}

testutil::RunResult SendStore::run(const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"send"};
    words.insert(words.end(), args.begin(), args.end());
    return testutil::run_inprocess(dir(), words);
}

testutil::RunResult SendStore::run_on_host(const std::vector<std::string>& args) const {
    std::vector<std::string> words = {"send"};
    words.insert(words.end(), args.begin(), args.end());
    return testutil::run_binary(dir(), words);
}

testutil::RunResult SendStore::run_limited(int seconds) const {
    testutil::TempDir cap;
    std::string cmd = "cd '" + dir() + "' && ulimit -f 20000 && exec timeout -s KILL " + std::to_string(seconds) +
                      " '" + BRANTOK_BIN + "' send >'" + (cap / "out") + "' 2>'" + (cap / "err") + "' </dev/null";
    int rc = std::system(cmd.c_str());
    testutil::RunResult r;
    // A process ended by a signal has no exit code, so it is reported as -1 and cannot pass for
    // success.
    r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    r.out = testutil::read_text(cap / "out");
    r.err = testutil::read_text(cap / "err");
    return r;
}

}  // namespace sendfix
