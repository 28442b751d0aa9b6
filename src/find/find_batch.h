#pragma once
// `nollex --batch find TEXT [--case] [--summaries] [--mailbox NAME]`: the
// search of the Find window run once round the whole tree (or through one
// mailbox), printing every hit as a tab-separated line.

#include <span>
#include <string>

namespace nollex {

// The exit status: 0 with hits, 1 with none, 2 for wrong arguments.
int RunBatchFind(std::span<const std::string> arguments);

// A mailbox's name as the batch commands write it: the display names of the
// folders it lies in, then its own, separated by '/'.
[[nodiscard]] std::string MailboxPathName(const std::string& directory, const std::string& name);

}  // namespace nollex
