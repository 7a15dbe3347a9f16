// The file-system steps of an export: whether a path is taken, and writing a file so that it
// appears whole or not at all.
#pragma once

#include <algorithm>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace corlith::adapters::export_file {

// A path is taken when its directory entry can be read (a dangling link counts as taken).
bool path_taken(const std::filesystem::path& path);

enum class Placed : std::uint8_t { Written, Taken };

// Writes `bytes` to a temporary file beside `path` (".<name>.<pid>.<counter>.tmp", the name part
// shortened when the whole would be too long), flushes it and renames it into place. With
// `replace` false an existing file is never replaced: the answer is then Taken and nothing is
// left behind. On any failure the temporary file is removed.
[[nodiscard]] std::expected<Placed, std::error_code> write_file_atomically(const std::filesystem::path& path,
                                                              std::span<const std::uint8_t> bytes, bool replace);

// Reserves room for a large output buffer on huge pages, faulted in on the TBB workers, so the
// kernel's zeroing does not land on the encoding thread. A hint: where refused, a plain reserve.
void reserve_bytes(std::vector<std::uint8_t>& bytes, std::size_t count);

// Bytes in pages of their own, mapped when made and given back to the system when let go (a
// large block freed on the heap may stay with the process). Pages never written take no memory,
// so the capacity may be a generous bound.
class PageBytes {
public:
    PageBytes() = default;
    // Room for `capacity` bytes, none of them in use; no room when the system refuses.
    explicit PageBytes(std::size_t capacity);
    ~PageBytes();
    PageBytes(PageBytes&& other) noexcept;
    PageBytes& operator=(PageBytes&& other) noexcept;
    PageBytes(const PageBytes&) = delete;
    PageBytes& operator=(const PageBytes&) = delete;

    std::uint8_t* data() { return data_; }
    const std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::size_t capacity() const { return capacity_; }
    // At most the capacity.
    void set_size(std::size_t size) { size_ = std::min(size, capacity_); }
    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0, capacity_ = 0;
};

// The temporary name used for `file_name` by this process for the given counter value.
std::string temporary_name(const std::string& file_name, std::uint64_t counter);

// Removes from `folder` every temporary file of the form temporary_name gives whose process is
// no longer running; temporary files of this process and of live ones stay. Returns how many went.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder);

}  // namespace corlith::adapters::export_file
