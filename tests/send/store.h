// A store for whole runs of the send job: brantok.cfg, ccmail/ with the
// folder list and the message index, spool/.
#pragma once

#include <string>
#include <vector>

#include "send/fixture.h"
#include "support/testutil.h"

namespace sendfix {

class SendStore {
public:
    // `cfg` lines are added behind the settings spooldir=./spool/,
    // ccPath=./ccmail/, from=me@example.org and timezone=-0500.
    explicit SendStore(const std::string& cfg = "");
    const std::string& dir() const { return dir_.path(); }
    std::string cc(const std::string& name = "") const { return dir_ / ("ccmail/" + name); }
    std::string spool(const std::string& name = "") const { return dir_ / ("spool/" + name); }

    // the message file of number `number`, "%8.8X.MSG"
    void message(uint32_t number, const OutboxMessage& m) const;
    void index(const std::vector<Bytes>& records, uint32_t last = 0x40) const;
    Bytes index_bytes() const { return testutil::read_file(cc("inbox.ccm")); }
    // folder of index record i
    int folder(size_t i) const;
    std::vector<std::string> spool_files() const { return testutil::list_dir(spool()); }
    std::string spool_text(const std::string& name) const { return testutil::read_text(spool(name)); }

    // `brantok send` and `args`, in-process: the clock stands at
    // testutil::kTestNow and the random numbers come from kTestSeed, so the
    // Message-ID of a run's first message ends in
    // 20240315091502.DF177A5D4484 and every boundary is BRANTOK__65F41196.
    testutil::RunResult run(const std::vector<std::string>& args = {}) const;
    // The same with the built program, on the host's clock and randomness.
    testutil::RunResult run_on_host(const std::vector<std::string>& args = {}) const;
    // The same under limits, for runs that might read without end: killed
    // after `seconds`, and no file it writes may grow past about 10 MB.
    // The status of a run that was killed is not 0.
    testutil::RunResult run_limited(int seconds = 30) const;

private:
    testutil::TempDir dir_;
};

}  // namespace sendfix
