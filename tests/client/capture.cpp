#include "capture.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace clienttest {

StderrCapture::StderrCapture() {
  char tmpl[] = "/tmp/client-stderr-XXXXXX";
  int fd = ::mkstemp(tmpl);
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  path_ = tmpl;
  saved_ = ::dup(2);
  ::dup2(fd, 2);
  ::close(fd);
}

StderrCapture::~StderrCapture() { stop(); }

std::string StderrCapture::stop() {
  if (saved_ < 0) return "";
  ::dup2(saved_, 2);
  ::close(saved_);
  saved_ = -1;
  std::ifstream in(path_);
  std::stringstream ss;
  ss << in.rdbuf();
  ::unlink(path_.c_str());
  return ss.str();
}

std::vector<int> socketsTo(int port) {
  std::vector<int> found;
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd == ::dirfd(d)) continue;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 || peer.sin_family != AF_INET) continue;
    if (ntohs(peer.sin_port) == port && peer.sin_addr.s_addr == htonl(INADDR_LOOPBACK)) found.push_back(fd);
  }
  ::closedir(d);
  return found;
}

}  // namespace clienttest
