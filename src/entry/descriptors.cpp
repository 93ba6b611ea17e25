#include "entry/descriptors.h"

#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <vector>

namespace entry {

void closeInheritedDescriptors() {
  if (::close_range(3, UINT_MAX, 0) == 0) return;
  // A kernel without close_range: the descriptors the process has, by name.
  std::vector<int> open;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(dir);
    while (const dirent* e = ::readdir(dir)) {
      const int fd = std::atoi(e->d_name);
      if (fd > 2 && fd != own) open.push_back(fd);
    }
    ::closedir(dir);
  }
  for (int fd : open) ::close(fd);
}

}  // namespace entry
