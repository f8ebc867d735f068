/*
 * Counts this process's threads by name from procfs and compares such counts. A caller takes one
 * LiveThreadNames snapshot as a baseline and another later, passes both to ExtraThreads and can
 * print the result with Describe.
 */
#include "support/thread_census.h"

#include <dirent.h>

#include <fstream>
#include <sstream>

#include "support/http_server.h"

namespace orvex {
namespace testing {
namespace {

constexpr unsigned long kPfExiting = 0x4;  // include/linux/sched.h

bool IsExiting(const std::string& task_dir) {
  std::ifstream stat(task_dir + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;  // gone while we looked
  // After "(comm) ": state ppid pgrp session tty_nr tpgid flags ...
  const size_t end = line.rfind(')');
  if (end == std::string::npos) return false;
  std::istringstream fields(line.substr(end + 1));
  std::string skip;
  unsigned long flags = 0;
  // Six fields, state to tpgid, are dropped so that the next read yields flags.
  for (int i = 0; i < 6; ++i) fields >> skip;
  fields >> flags;
  return (flags & kPfExiting) != 0;
}

}  // namespace

ThreadNames LiveThreadNames() {
  ThreadNames names;
  DIR* dir = opendir("/proc/self/task");
  // An unreadable directory gives an empty map, which looks the same as no threads.
  if (!dir) return names;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task_dir = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(task_dir + "/comm");
    std::string name;
    // A thread that ended after readdir listed it has no readable comm and is skipped.
    if (!std::getline(comm, name) || name == HttpServer::kThreadName || IsExiting(task_dir))
      continue;
    ++names[name];
  }
  closedir(dir);
  return names;
}

int CountOf(const ThreadNames& names) {
  int n = 0;
  for (const auto& entry : names) n += entry.second;
  return n;
}

// Names that became rarer are left out: now {a:3} against baseline {a:1, b:2} gives {a:2}.
ThreadNames ExtraThreads(const ThreadNames& now, const ThreadNames& baseline) {
  ThreadNames extra;
  for (const auto& entry : now) {
    auto it = baseline.find(entry.first);
    const int more = entry.second - (it == baseline.end() ? 0 : it->second);
    if (more > 0) extra[entry.first] = more;
  }
  return extra;
}

std::string Describe(const ThreadNames& names) {
  std::string out;
  for (const auto& entry : names) out += entry.first + " x" + std::to_string(entry.second) + ", ";
  return out;
}

}  // namespace testing
}  // namespace orvex
