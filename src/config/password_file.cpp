#include "config/password_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "base/file_descriptor.h"
#include "base/message.h"
#include "config/messages.h"

namespace config {
namespace {

constexpr std::size_t kMaxPasswordFileBytes = 64 * 1024;

std::string fileName(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

base::Error fileError(const std::string& path, std::string_view cause) {
  return base::Error{base::fill(msg::kPasswordFileError, {{"file", fileName(path)}, {"cause", cause}})};
}

base::Error systemError(const std::string& path, int err) {
  std::string cause = std::system_category().message(err);
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z') cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  return fileError(path, cause);
}

using base::FileDescriptor;

// The entries of a POSIX access list as the kernel stores it
// (system.posix_acl_access): a 4-byte version, then 8 bytes per entry.
constexpr uint16_t kAclUserObj = 0x01, kAclUser = 0x02, kAclGroupObj = 0x04, kAclGroup = 0x08, kAclMask = 0x10,
                   kAclOther = 0x20;
constexpr uint16_t kAclPermissions = 0x07;

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// Whether the file's access list, if it has one, grants anything to anyone
// but its owner and this process's user: nullopt when it has none (the
// mode bits then tell), true when it grants more. systemd hands a
// service's credentials to its user by such an entry.
std::optional<bool> aclGrantsOthers(int fd) {
  std::array<unsigned char, 4 + 8 * 64> acl{};
  const ssize_t size = ::fgetxattr(fd, "system.posix_acl_access", acl.data(), acl.size());
  if (size < 0) return std::nullopt;  // none (or none that can be read: the mode bits decide)
  if (size < 4 || (size - 4) % 8 != 0) return true;
  uint16_t mask = kAclPermissions;
  for (ssize_t at = 4; at < size; at += 8)
    if (le16(&acl[at]) == kAclMask) mask = le16(&acl[at + 2]);
  for (ssize_t at = 4; at < size; at += 8) {
    const uint16_t tag = le16(&acl[at]), perm = le16(&acl[at + 2]) & kAclPermissions;
    const uint32_t id = le32(&acl[at + 4]);
    if (tag == kAclUserObj || tag == kAclMask) continue;
    if (tag == kAclUser && id == ::geteuid()) continue;
    const uint16_t granted = tag == kAclOther ? perm : static_cast<uint16_t>(perm & mask);
    if ((tag == kAclUser || tag == kAclGroupObj || tag == kAclGroup || tag == kAclOther) && granted != 0) return true;
  }
  return false;
}

}  // namespace

base::Result<std::string> readPasswordFile(const std::string& path) {
  if (path.find('\0') != std::string::npos) return systemError(path, EINVAL);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return systemError(path, errno);
  FileDescriptor file(fd);
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) return systemError(path, errno);
  if (!S_ISREG(st.st_mode)) return fileError(path, msg::kPasswordFileNotRegular);
  const std::optional<bool> acl = aclGrantsOthers(file.get());
  if (acl.value_or(false)) return fileError(path, msg::kPasswordFileOpenAcl);
  // With an access list the group bits are its mask, checked above.
  const mode_t open = st.st_mode & (acl ? S_IRWXO : (S_IRWXG | S_IRWXO));
  if (open != 0) {
    char octal[8];
    std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    return fileError(path, base::fill(msg::kPasswordFileTooOpen, {{"mode", octal}, {"file", fileName(path)}}));
  }
  std::string content;
  std::array<char, 4096> buffer;
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError(path, errno);
    if (n == 0) break;
    content.append(buffer.data(), static_cast<std::size_t>(n));
    if (content.size() > kMaxPasswordFileBytes)
      return fileError(path, base::fill(msg::kPasswordFileTooLarge, {{"max", std::to_string(kMaxPasswordFileBytes)}}));
  }
  if (content.empty()) return fileError(path, msg::kPasswordFileEmpty);
  std::string line = content.substr(0, content.find('\n'));
  if (!line.empty() && line.back() == '\r' && line.size() < content.size()) line.pop_back();
  // A NUL would cut the password where it is handed to the client library.
  if (line.find('\0') != std::string::npos)
    return base::Error{base::fill(msg::kNulByte, {{"place", "password_file " + fileName(path)}})};
  return line;
}

base::Result<std::optional<std::string>> passwordFromFile(const ConnectInfo& info) {
  if (info.PasswordFile.empty()) return std::optional<std::string>();
  if (!info.Password.empty()) return base::Error{std::string(msg::kPasswordAndFile)};
  auto password = readPasswordFile(info.PasswordFile);
  if (!password.ok()) return password.error();
  return std::optional<std::string>(std::move(password.value()));
}

}  // namespace config
