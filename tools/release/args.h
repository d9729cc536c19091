// The command line of quorvex-release: keygen, keylist, publish, promote,
// rollout, prune, verify.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "tools/release/announce.h"
#include "tools/release/keylist.h"
#include "tools/release/prune.h"
#include "tools/release/publish.h"
#include "tools/release/verify.h"

namespace qx::release {

enum class CommandKind { Help, Keygen, KeyList, Publish, Promote, Rollout, Prune, Verify };

struct Command {
  CommandKind kind = CommandKind::Help;
  std::filesystem::path key_out;  // keygen
  bool root_key = false;          // keygen --root
  KeyListOptions key_list;
  PublishOptions publish;
  PromoteOptions promote;
  RolloutOptions rollout;
  PruneOptions prune;
  VerifyOptions verify;
};

// args without the program name, UTF-8. Options take their value as the next
// argument or after '='.
bool parse_command(const std::vector<std::string>& args, Command& command, std::string& error);

std::string usage_text();

}  // namespace qx::release
