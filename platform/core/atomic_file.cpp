/*
 * Replaces or creates small files so that a crash leaves no half-written target.
 * writeFileAtomically fills and syncs a temporary file, gives it the target name, then syncs the
 * directory. Each failure comes back as an error code with the name of its step.
 */
#include "platform/core/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace quorel {
namespace {

std::error_code lastError() {
  return {errno, std::generic_category()};
}

// A name no other writer uses: hidden, so that directory listings and the
// file-sync engine's ignore patterns pass over it, and unique per process and
// per write.
std::filesystem::path temporaryBeside(const std::filesystem::path& target) {
  // With process id 812, the first write to "conf/a.txt" goes through "conf/.a.txt.tmp-812-0".
  static std::atomic<unsigned> counter{0};
  std::string name = ".";
  name += target.filename().string();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
  return target.parent_path() / name;
}

// Owns one descriptor and closes it on early returns. Copying is disabled because two owners would
// close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // A close can report a failed write-back on some file systems.
  std::error_code close() {
    int rc = ::close(fd_);
    // Cleared even after a failed close, so the destructor does not close a number that may since
    // belong to another file.
    fd_ = -1;
    return rc == 0 ? std::error_code() : lastError();
  }

 private:
  int fd_;
};

std::error_code writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return lastError();
    }
    // A write may take only part: if 4 of 10 bytes go out, the loop continues with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

std::string FileWriteResult::message() const {
  if (ok()) return "ok";
  return std::string(step) + ": " + error.message();
}

std::error_code syncDirectory(const std::filesystem::path& dir) {
  Descriptor fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return lastError();
  if (::fsync(fd.get()) != 0) return lastError();
  return fd.close();
}

FileWriteResult writeFileAtomically(const std::filesystem::path& target, std::string_view bytes,
                                    Placement placement) {
  const auto temp = temporaryBeside(target);
  auto fail = [&](const char* step, std::error_code error) {
    ::unlink(temp.c_str());
    return FileWriteResult{error, step};
  };
  {
    Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    // Returns without fail(), since no temporary file of ours exists to unlink.
    if (fd.get() < 0) return FileWriteResult{lastError(), "open"};
    if (auto error = writeAll(fd.get(), bytes)) return fail("write", error);
    // The data must be on disk before the rename, or a power loss could leave the new name on
    // incomplete contents. lastError() is evaluated before fail() unlinks, which could change
    // errno.
    if (::fsync(fd.get()) != 0) return fail("fsync", lastError());
    if (auto error = fd.close()) return fail("close", error);
  }
  if (placement == Placement::Replace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename", lastError());
  } else {
    // link refuses to replace an existing name, which rename would not.
    if (::link(temp.c_str(), target.c_str()) != 0) return fail("link", lastError());
    ::unlink(temp.c_str());
  }
  auto dir = target.parent_path();
  // A bare file name has an empty parent path, which open would reject.
  if (dir.empty()) dir = ".";
  if (auto error = syncDirectory(dir)) return FileWriteResult{error, "fsync directory"};
  return {};
}

}  // namespace quorel
