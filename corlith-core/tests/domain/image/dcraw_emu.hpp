// LibRaw's own dcraw_emu (package libraw-bin) as the peer of the RAW decode: its 16-bit PPM output
// of a file, processed with the decoder's settings.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace corlith::image::testing {

struct Ppm16 {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint16_t> samples;  // R, G, B per pixel, rows top to bottom
};

// Whether dcraw_emu can be started at all: tests that need it skip, saying so, when it cannot.
inline bool have_dcraw_emu() {
    for (const char* dir : {"/usr/bin", "/usr/local/bin", "/bin"}) {
        if (std::filesystem::exists(std::filesystem::path(dir) / "dcraw_emu")) return true;
    }
    return false;
}

// dcraw_emu -w -4: camera white balance, linear 16-bit output without brightening, sRGB; the
// orientation applied as dcraw_emu applies it. Nothing when it fails.
inline std::optional<Ppm16> dcraw_emu(const std::filesystem::path& raw, const std::filesystem::path& out) {
    std::vector<std::string> args = {"dcraw_emu", "-w", "-4", "-Z", out.string(), raw.string()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, "dcraw_emu", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::nullopt;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    std::ifstream in(out, std::ios::binary);
    std::string magic;
    unsigned max = 0;
    Ppm16 ppm;
    in >> magic >> ppm.width >> ppm.height >> max;
    in.get();
    if (magic != "P6" || max != 65535 || !in) return std::nullopt;
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.size() != std::size_t{ppm.width} * ppm.height * 6) return std::nullopt;
    ppm.samples.resize(bytes.size() / 2);
    for (std::size_t i = 0; i < ppm.samples.size(); ++i) {
        ppm.samples[i] = static_cast<std::uint16_t>(bytes[2 * i] << 8 | bytes[2 * i + 1]);  // big-endian
    }
    return ppm;
}

}  // namespace corlith::image::testing
