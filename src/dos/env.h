// What a run takes from the world around it: the clock, a source of random
// numbers, whether standard output is a terminal, and the fault policy of
// the file operations. One Env is made where a program starts (run(),
// brantok-store) and handed down; a Directory and every file opened in it
// keep it. Tests make their own, with a fixed clock, a fixed seed and the
// faults they want.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <random>
#include <string>
#include <utility>

namespace brantok {

// The kinds of file operation that the fault policy counts.
enum class DosOp { Open, Write, Seek, Rename, Close, Sync, Read, Count_ };

// Counts the file operations of each kind and makes a chosen one fail.
class FaultPolicy {
public:
    // From now on, the nth operation of kind `op` (1 = the next one) fails;
    // 0 disarms it.
    void fail_at(DosOp op, long n);
    // The same, and every later one of that kind fails too (a disk that
    // stays full).
    void fail_from(DosOp op, long n);
    // Operations of kind `op` counted so far.
    long count(DosOp op) const { return count_[index(op)]; }
    // Counts one operation of kind `op`; true (and errno EIO) when it is
    // the one set to fail.
    bool fails(DosOp op);

private:
    static size_t index(DosOp op) { return static_cast<size_t>(op); }
    std::array<long, static_cast<size_t>(DosOp::Count_)> count_{};
    std::array<long, static_cast<size_t>(DosOp::Count_)> fail_at_{};
    std::array<bool, static_cast<size_t>(DosOp::Count_)> fail_on_{};  // fail_from
};

class Env {
public:
    // The host's clock, a seed from the host's source of randomness, the
    // host's answer for standard output, and no faults.
    static Env host();
    // A clock that stands at `now`, random numbers from `seed`.
    Env(std::time_t now, uint64_t seed, bool stdout_is_terminal = false);

    std::time_t now() const;
    // `t` on the local clock (the host's zone).
    static std::tm local_time(std::time_t t);
    // 64 random bits.
    uint64_t random() { return random_(); }
    bool stdout_is_terminal() const { return stdout_is_terminal_; }
    // The directory of the user's configuration files: $XDG_CONFIG_HOME,
    // else $HOME/.config (an empty or relative XDG_CONFIG_HOME counts as
    // unset); empty when neither is set, and in an Env made for a test
    // until it sets one.
    const std::string& config_home() const { return config_home_; }
    void set_config_home(std::string dir) { config_home_ = std::move(dir); }
    // The system's table of media types; a test may name one of its own,
    // so that a run gives the same on every host.
    const std::string& media_types_path() const { return media_types_path_; }
    void set_media_types_path(std::string path) { media_types_path_ = std::move(path); }
    FaultPolicy& faults() { return faults_; }

private:
    Env(std::optional<std::time_t> fixed_now, uint64_t seed, bool stdout_is_terminal);

    std::optional<std::time_t> fixed_now_;  // none: the host's clock
    std::mt19937_64 random_;
    bool stdout_is_terminal_ = false;
    std::string config_home_;
    std::string media_types_path_ = "/etc/mime.types";
    FaultPolicy faults_;
};

}  // namespace brantok
