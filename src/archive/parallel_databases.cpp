/*
 * Gives out indexes of `names` from one shared atomic counter to a set of worker threads, or loops
 * on the calling thread when one is enough.
 */
#include "archive/parallel_databases.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "archive/messages.h"
#include "base/message.h"

namespace archive {

std::string databasePrefix(const std::string& name) {
  return base::fill(msg::kDatabaseLinePrefix, {{"database", name}});
}

void forEachDatabase(const std::vector<std::string>& names, int atOnce, base::Output& to,
                     const std::function<void(size_t)>& archive) {
  // Raised to at least 1 before the cast, since a negative `atOnce` would become a huge size_t.
  const size_t threads = std::min(names.size(), static_cast<size_t>(std::max(atOnce, 1)));
  if (threads <= 1) {
    for (size_t i = 0; i < names.size(); ++i) archive(i);
    return;
  }
  // Handed out in the configuration's order, so that with N at once the
  // first N databases start first.
  std::atomic<size_t> next{0};
  auto work = [&] {
    // Each worker overshoots once before it ends: 3 names and 2 threads leave the counter at 5.
    for (size_t i; (i = next.fetch_add(1)) < names.size();) {
      base::PrefixedOutput prefixed(to, databasePrefix(names[i]));
      const base::ScopedOutput use(prefixed);
      archive(i);
    }
  };
  std::vector<std::jthread> running;
  running.reserve(threads);
  // Leaving the function joins the jthreads, so the locals that `work` captures by reference
  // outlive them.
  for (size_t t = 0; t < threads; ++t) running.emplace_back(work);
}

}  // namespace archive
