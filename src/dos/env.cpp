#include "dos/env.h"

#include <cerrno>
#include <cstdlib>

#include <unistd.h>

namespace brantok {

void FaultPolicy::fail_at(DosOp op, long n) {
    size_t i = index(op);
    fail_at_[i] = n > 0 ? count_[i] + n : 0;
    fail_on_[i] = false;
}

void FaultPolicy::fail_from(DosOp op, long n) {
    fail_at(op, n);
    fail_on_[index(op)] = n > 0;
}

bool FaultPolicy::fails(DosOp op) {
    size_t i = index(op);
    ++count_[i];
    if (fail_at_[i] > 0 && (count_[i] == fail_at_[i] || (fail_on_[i] && count_[i] > fail_at_[i]))) {
        if (!fail_on_[i]) fail_at_[i] = 0;
        errno = EIO;  // a failed operation fails as an I/O error does
        return true;
    }
    return false;
}

namespace {

// 64 bits that differ from run to run and from host to host.
uint64_t host_seed() {
    try {
        std::random_device rd;
        return (static_cast<uint64_t>(rd()) << 32) ^ rd();
    } catch (...) {
        // no source of randomness: the time and the process still differ
        return static_cast<uint64_t>(std::time(nullptr)) * 0x9E3779B97F4A7C15ULL ^
               static_cast<uint64_t>(std::clock()) ^ static_cast<uint64_t>(::getpid());
    }
}

// $XDG_CONFIG_HOME, else $HOME/.config, as the XDG base directories have
// it: a value that is not an absolute path is ignored.
std::string host_config_home() {
    auto absolute = [](const char* name) {
        const char* v = std::getenv(name);
        std::string dir = v && v[0] == '/' ? v : "";
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    };
    std::string xdg = absolute("XDG_CONFIG_HOME");
    if (!xdg.empty()) return xdg;
    std::string home = absolute("HOME");
    if (!home.empty()) return (home == "/" ? "" : home) + "/.config";
    return std::string();
}

}  // namespace

Env Env::host() {
    Env env(std::nullopt, host_seed(), ::isatty(STDOUT_FILENO) == 1);
    env.config_home_ = host_config_home();
    return env;
}

Env::Env(std::time_t now, uint64_t seed, bool stdout_is_terminal)
    : Env(std::optional<std::time_t>(now), seed, stdout_is_terminal) {}

Env::Env(std::optional<std::time_t> fixed_now, uint64_t seed, bool stdout_is_terminal)
    : fixed_now_(fixed_now), random_(seed), stdout_is_terminal_(stdout_is_terminal) {}

std::time_t Env::now() const {
    return fixed_now_ ? *fixed_now_ : std::time(nullptr);
}

std::tm Env::local_time(std::time_t t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    return tm;
}

}  // namespace brantok
